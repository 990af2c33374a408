/*
 * Plays stories tap by tap on a simulated clock to find when each level is reached and which
 * sections never start. Run repeats one small action at a time: begin a day, wait out a freeze,
 * start a section or take a Step through its nodes. Scores gathered in Step fill a gauge in
 * AddExperience, and fills raise the level, which ends the run once it passes the last story. The
 * level and the story being played are separate state, because the story follows only when an
 * upgrade section ends or a new day begins. Random choices share one seeded generator, so the
 * order of draws is part of the result.
 */
#include "story/format/story_simulation.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

namespace oru {

namespace {

constexpr int64_t kSecondsPerDay = 24 * 3600;
// Past this level the player keeps the story it has and starts no upgrade
// section.
constexpr int kLastUpgradeLevel = 8;
// Limits the passes of Run between two taps, so that a loop of nodes that need no tap cannot hang
// the simulation.
constexpr int kMaxFreeSteps = 100000;

// The hour decides which timed sections may be drawn, as in the player:
// morning 6-10, noon 11-15, night 19-23, ordinary only otherwise.
int MainCategoryOfHour(int hour) {
    if (hour >= 6 && hour <= 10) {
        return StorySection::CATEGORY_MORNING;
    }
    if (hour >= 11 && hour <= 15) {
        return StorySection::CATEGORY_NOON;
    }
    if (hour >= 19 && hour <= 23) {
        return StorySection::CATEGORY_NIGHT;
    }
    return StorySection::CATEGORY_NORMAL;
}

class Simulation {
  public:
    Simulation(const std::vector<SimulatedStory>& stories, const GrowthTables& tables,
               const std::vector<MemoryCard>& memories, const SimulationOptions& options)
        : _stories(stories),
          _tables(tables),
          _memories(memories),
          _chipsOf(memories.size(), 0),
          _options(options),
          _random(options.seed),
          _started(stories.size()) {}

    // Good for one call: the result is moved out at the end and the walk's state is not reset.
    // With 3 stories the levels played are 0 to 2, and reaching level 3 ends the loop.
    SimulationResult Run() {
        Reach();
        const int64_t session = static_cast<int64_t>(_options.minutesPerDay) * 60;
        while (_level < static_cast<int>(_stories.size())) {
            // A session or tap of no length would never move the clock forward, so both stop the
            // run here just as running out of days does.
            if (_day >= _options.maxDays || session <= 0 || _options.tapSeconds <= 0) {
                _result.stuckAtLevel = _level;
                break;
            }
            if (_clock >= session) {
                NewDay();
                continue;
            }
            if (_freezeEnd) {
                const int64_t now = Now();
                if (now >= *_freezeEnd) {
                    FinishFreeze();
                    continue;
                }
                // Waiting stops at the end of the session, and only this part counts as waiting.
                // With 600 of 1800 s used and a freeze ending 3600 s ahead, 1200 s are added and
                // the rest passes outside the session.
                const int64_t until = std::min(*_freezeEnd, now + (session - _clock));
                _wait += until - now;
                _clock += until - now;
                continue;
            }
            // Automatic nodes and sections without a start cost no time: a
            // story that only goes round them has nothing more for today.
            if (++_freeSteps > kMaxFreeSteps) {
                // Using up the session makes the next pass call NewDay, which also resets the step
                // count.
                _clock = session;
                continue;
            }
            if (_shown.empty()) {
                if (!StartSection()) {
                    _clock = session;  // nothing to play today
                }
                continue;
            }
            Step();
        }
        for (size_t i = 0; i < _stories.size(); ++i) {
            SimulatedLevel level;
            level.level = static_cast<int>(i);
            level.name = _stories[i].name;
            if (_stories[i].story) {
                level.ordinarySections = _stories[i].story->SectionCount(true);
                for (const auto& section : _stories[i].story->Sections(false)) {
                    if (!_started[i].contains(section->SectionInfo.Id)) {
                        level.neverReached.push_back(section->SectionInfo.Id);
                        level.ordinaryNeverReached +=
                            section->SectionInfo.Category == StorySection::CATEGORY_NORMAL ? 1 : 0;
                    }
                }
            }
            _result.levels.push_back(std::move(level));
        }
        return std::move(_result);
    }

  private:
    // Absolute seconds since midnight of day 0, nights included. Day 2, start hour 20 and 900 s
    // into the session give 172800 + 72000 + 900 = 245700, which Hour turns into 68 % 24 = 20.
    int64_t Now() const {
        return _day * kSecondsPerDay + int64_t{_options.startHour} * 3600 + _clock;
    }
    int Hour() const { return static_cast<int>((Now() / 3600) % 24); }
    // Levels beyond the last story keep using it: with 3 stories, level 5 gives index 2. The list
    // must not be empty, or the subtraction wraps around; SimulateGrowth sees to that.
    size_t StoryIndexOf(int level) const {
        return std::min(static_cast<size_t>(std::max(level, 0)), _stories.size() - 1);
    }
    const StoryData* Story() const { return _stories[_storyIndex].story.get(); }

    // Needs a size of at least 1, since 0 would wrap the upper bound. Adding, removing or
    // reordering a call changes the later outcomes for the same seed.
    size_t Draw(size_t size) { return std::uniform_int_distribution<size_t>(0, size - 1)(_random); }

    // Records the totals at the moment a level is reached, starting with level 0 before the first
    // tap. Days are counted from 1 here, though _day starts at 0.
    void Reach() {
        LevelReached row;
        row.level = _level;
        row.day = static_cast<int>(_day) + 1;
        row.taps = _taps;
        row.fills = _fills;
        row.playSeconds = _play;
        row.waitSeconds = _wait;
        row.coins = _coins;
        for (size_t i = 0; i < _memories.size(); ++i) {
            row.chips += _chipsOf[i];
            // A card that asks for no chips is not counted as complete.
            if (_memories[i].chips > 0 && _chipsOf[i] >= _memories[i].chips) {
                ++row.memoriesComplete;
            }
        }
        _result.reached.push_back(row);
    }

    // A restart: nothing of the walk survives, the story is the level's,
    // and at level 0 the gauge starts empty again.
    void NewDay() {
        // The freeze is left alone: its end is an absolute time, so it keeps running between
        // sessions and may be over when the next one starts.
        ++_day;
        _freeSteps = 0;
        _clock = 0;
        _shown.clear();
        _upgradeSection.reset();
        _storyIndex = StoryIndexOf(_level);
        if (_level == 0) {
            _memory = 0;
        }
    }

    // Clearing _upgrading lets AddExperience count scores again. The gauge restarts from zero, so
    // nothing beyond the threshold carries over.
    void FinishFreeze() {
        _freezeEnd.reset();
        _upgrading = false;
        _memory = 0;
    }

    bool StartSection() {
        // A waiting upgrade section goes before any drawn one, and is taken out so that it plays
        // once.
        StorySectionPtr section = std::move(_upgradeSection);
        _upgradeSection.reset();
        if (!section) {
            section = MainSection();
        }
        if (!section) {
            return false;
        }
        // Must come before EndSection, which can move _storyIndex to another story and would file
        // the id under the wrong one. A section without a usable root still counts as started.
        _started[_storyIndex].insert(section->SectionInfo.Id);
        PlotNodePtr root = RootNode(*section);
        if (!root) {
            EndSection(*section);
            return true;
        }
        _shown = {root};
        return true;
    }

    StorySectionPtr MainSection() {
        const StoryData* story = Story();
        if (!story || story->SectionCount(false) == 0) {
            return nullptr;
        }
        std::vector<StorySectionPtr> all = story->Sections(false);
        // A story's only section is played at any hour, whatever its category.
        if (all.size() == 1) {
            return all[0];
        }
        // At hour 8 the draw is among morning and ordinary sections. If a story has only a noon
        // and a night section, nothing is eligible and Run ends the day.
        const int wanted = MainCategoryOfHour(Hour());
        std::vector<StorySectionPtr> eligible;
        for (auto& section : all) {
            const int category = section->SectionInfo.Category;
            if (category == wanted || category == StorySection::CATEGORY_NORMAL) {
                eligible.push_back(std::move(section));
            }
        }
        return eligible.empty() ? nullptr : eligible[Draw(eligible.size())];
    }

    // Looks in the story still being played, since _storyIndex has not yet followed the raised
    // level.
    StorySectionPtr UpgradeSection() {
        const StoryData* story = Story();
        if (!story) {
            return nullptr;
        }
        std::vector<StorySectionPtr> matching;
        for (auto& section : story->Sections(false)) {
            if (section->SectionInfo.Category == StorySection::CATEGORY_MAIN_UPGRADE) {
                matching.push_back(std::move(section));
            }
        }
        if (matching.empty()) {
            return nullptr;
        }
        return matching.size() == 1 ? matching[0] : matching[Draw(matching.size())];
    }

    PlotNodePtr RootNode(const StorySection& section) {
        const auto& ids = section.SectionInfo.RootNodeIds;
        if (ids.empty()) {
            return nullptr;
        }
        // A single root is taken without looking at its event state, and a random draw below
        // ignores it too; only the ordered search requires state 0.
        if (ids.size() == 1) {
            return section.GetNode(ids[0]);
        }
        if (section.SectionInfo.SelectMode == SELECT_MODE_RANDOM) {
            return section.GetNode(ids[Draw(ids.size())]);
        }
        for (const auto& id : ids) {
            if (PlotNodePtr node = section.GetNode(id); node && node->EventState == 0) {
                return node;
            }
        }
        return nullptr;
    }

    // The walk of the player under event state 0.
    std::vector<PlotNodePtr> Next(const PlotNode& node) {
        std::vector<PlotNodePtr> children = node.Children();
        std::vector<PlotNodePtr> present;
        for (auto& child : children) {
            if (child) {
                present.push_back(child);
            }
        }
        if (present.empty()) {
            return {};
        }
        // The count with null children included decides here: an only child is followed whatever
        // its event state, while one child left beside a null must pass the filter below unless
        // the mode is random.
        if (children.size() == 1 || node.SelectMode == SELECT_MODE_RANDOM) {
            return {present.size() == 1 ? present[0] : present[Draw(present.size())]};
        }
        std::vector<PlotNodePtr> kept;
        for (auto& child : present) {
            if (child->EventState == 0) {
                kept.push_back(child);
            }
        }
        return kept;
    }

    void EndSection(const StorySection& section) {
        _shown.clear();
        // The end of an upgrade section is where the player takes up the
        // story of the level just reached.
        if (section.SectionInfo.Category == StorySection::CATEGORY_MAIN_UPGRADE) {
            _storyIndex = StoryIndexOf(_level);
        }
    }

    // Resetting the free steps here means the limit applies only to stretches without a tap.
    void Tap() {
        _freeSteps = 0;
        ++_taps;
        _play += _options.tapSeconds;
        _clock += _options.tapSeconds;
    }

    // The first shown node decides how the whole group is handled. Nodes that are neither a
    // response nor a question pass on without a tap, so they take no time.
    void Step() {
        PlotNodePtr first = _shown.front();
        const StorySection* section = first->Section();
        PlotNodePtr tapped = first;
        bool rose = false;
        if (first->Type() == PlotNode::TYPE_PASSIVE_RESPONSE) {
            // The tap comes first so that a level row made in AddExperience includes it and a
            // freeze starts after its seconds.
            Tap();
            rose = AddExperience(first->Score);
        } else if (first->Type() == PlotNode::TYPE_INITIATIVE_QUESTION) {
            Tap();
            // Shown questions are alternatives, and the walk goes on from the one drawn.
            tapped = _shown[Draw(_shown.size())];
        }
        std::vector<PlotNodePtr> next = Next(*tapped);
        if (rose) {
            // The level's upgrade section takes over from whatever ran.
            if ((_upgradeSection = UpgradeSection())) {
                // Recorded already here because the rise may have ended the run, or the day may
                // end during the freeze, before StartSection gets to it.
                _started[_storyIndex].insert(_upgradeSection->SectionInfo.Id);
                _shown.clear();
                return;
            }
        }
        if (next.empty()) {
            if (section) {
                EndSection(*section);
            } else {
                _shown.clear();
            }
            return;
        }
        _shown = std::move(next);
    }

    // Cards are completed in list order. With cards of 2 and 3 chips, the third chip is the second
    // card's first; once all are full, further chips are dropped.
    void CollectChip() {
        for (size_t i = 0; i < _memories.size(); ++i) {
            if (_chipsOf[i] < _memories[i].chips) {
                ++_chipsOf[i];
                return;
            }
        }
    }

    // True when the level rose and the player would start an upgrade
    // section for it.
    bool AddExperience(int score) {
        // Scores earned while a fill is cooling down are lost.
        if (_upgrading) {
            return false;
        }
        const int threshold = _tables.MemoryThreshold(_fills + 1);
        // The sum is widened so that it cannot overflow. With a threshold of 100 and a gauge at
        // 95, a score of 10 fills it and the extra 5 is dropped.
        if (int64_t{_memory} + score < threshold) {
            _memory += score;
            return false;
        }
        _memory = threshold;
        ++_fills;
        _upgrading = true;
        // The upgrade dialog is claimed at once: coins, maybe a chip, and
        // the cooling time unless this is the very first fill.
        _coins += kCoinsPerFill;
        if (_tables.RewardsChip(_fills)) {
            CollectChip();
        }
        bool rose = false;
        // Fills are totalled over the whole run, not per level, so the table's limits are compared
        // with that total. One fill raises at most one level.
        if (_fills >= _tables.LevelMaxFullTimes(_level)) {
            ++_level;
            Reach();
            // Going from 6 to 7 asks for an upgrade section; going from 7 to 8 still counts as a
            // level but asks for none.
            rose = _level < kLastUpgradeLevel;
        }
        if (_fills == 1) {
            FinishFreeze();
        } else {
            _freezeEnd = Now() + kFreezeSeconds;
        }
        return rose;
    }

    const std::vector<SimulatedStory>& _stories;
    const GrowthTables& _tables;
    const std::vector<MemoryCard>& _memories;
    std::vector<int> _chipsOf;
    const SimulationOptions& _options;
    std::mt19937 _random;
    // One set of section ids per story, indexed by _storyIndex rather than by level.
    std::vector<std::set<std::string>> _started;
    SimulationResult _result;

    int _level = 0;
    int _fills = 0;
    int _memory = 0;
    bool _upgrading = false;
    // On the scale of Now(), not of _clock; empty when nothing is cooling down.
    std::optional<int64_t> _freezeEnd;
    int64_t _coins = 0;
    int64_t _taps = 0;
    int64_t _play = 0;
    int64_t _wait = 0;
    int64_t _day = 0;
    int64_t _clock = 0;  // seconds into today's session
    int _freeSteps = 0;
    // Can lag behind _level between a rise and the end of the upgrade section.
    size_t _storyIndex = 0;
    // The nodes on screen together; empty means that no section is running.
    std::vector<PlotNodePtr> _shown;
    StorySectionPtr _upgradeSection;
};

// Hours are not wrapped into days: 3725 s gives 1:02:05 and 90000 s gives 25:00:00.
std::string Duration(int64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

SimulationResult SimulateGrowth(const std::vector<SimulatedStory>& stories,
                                const GrowthTables& tables, const std::vector<MemoryCard>& memories,
                                const SimulationOptions& options) {
    // Without stories there is no valid story index, so the result stays empty, without even a row
    // for level 0.
    if (stories.empty()) {
        return {};
    }
    return Simulation(stories, tables, memories, options).Run();
}

void PrintSimulation(std::ostream& out, const SimulationResult& result,
                     const SimulationOptions& options) {
    out << "tap every " << options.tapSeconds << " s, " << options.minutesPerDay
        << " min a day from " << options.startHour << ":00, seed " << options.seed << "\n";
    char line[160];
    // The column widths must match those of the row format below, or the table loses its
    // alignment.
    std::snprintf(line, sizeof line, "%-5s %4s %7s %5s %9s %9s %6s %5s %8s\n", "level", "day",
                  "taps", "fills", "play", "waiting", "coins", "chips", "memories");
    out << line;
    for (const auto& row : result.reached) {
        std::snprintf(line, sizeof line, "%-5d %4d %7lld %5d %9s %9s %6lld %5d %8d\n", row.level,
                      row.day, static_cast<long long>(row.taps), row.fills,
                      Duration(row.playSeconds).c_str(), Duration(row.waitSeconds).c_str(),
                      static_cast<long long>(row.coins), row.chips, row.memoriesComplete);
        out << line;
    }
    if (result.stuckAtLevel) {
        // The stored level is the last one reached, so being stuck at 2 reports level 3.
        out << "level " << *result.stuckAtLevel + 1 << " not reached in " << options.maxDays
            << " days\n";
    }
    out << "sections never reached:\n";
    for (const auto& level : result.levels) {
        out << "  level " << level.level << " (" << level.name << ", " << level.ordinarySections
            << " ordinary):";
        if (level.neverReached.empty()) {
            out << " none";
        }
        for (const auto& id : level.neverReached) {
            out << " " << id;
        }
        out << "\n";
    }
}

}  // namespace oru
