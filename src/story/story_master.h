#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "engine/audio.h"
#include "engine/object.h"
#include "story/story_container.h"
#include "story/story_run.h"
#include "story/story_scene.h"
#include "story/voice_clips.h"

namespace oru {

// The one conductor of the conversation: keeps a main section of the current
// level running, offers chat topics from the trigger story when the chat
// button is tapped, and hands every node change of every section to the
// story scene of the section's scene type. Lives on its own object, which
// survives scene changes.
class StoryMaster : public engine::Component, public HandleNodeCallback {
  public:
    static constexpr const char* InstanceObjName = "StoryMaster";
    // The main-page clicks this class reports.
    static constexpr int ClickHumanBody = vela_cn_mainpage::ClickHumanBody;
    static constexpr int ClickChatButton = vela_cn_mainpage::ClickChatButton;

    std::string_view Kind() const override { return "StoryMaster"; }

    static StoryMaster& Get();
    // Whether the master exists (without making it).
    static bool Exists();

    void Awake() override;
    void OnEnable() override;
    void OnDestroy() override;

    // Binds the master to a freshly loaded main scene.
    void Initialize(engine::GameObject* chatButtonArg, engine::AudioSource* audioSourceArg,
                    engine::GameObject* humanObjArg,
                    engine::GameObject* foregroundCanvasTransformArg, engine::GameObject* pimModel);

    // Chosen on the first read after it was cleared; null while the main
    // story has no sections.
    StorySectionPtr MainSection();

    void OnClickChatButton();
    void OnOptionItemClicked(int index);
    void OnBotLevelUpgrade(int level);
    void OnExpChanged(int diffExp);
    // The chat thaws: her tired line must not stay on screen.
    void OnFrozenFinished();

    void OnStorySectionStart(const StorySection& section) override;
    void OnNodeUpdated(const StorySection& section, const PlotNodePtr& node) override;
    void OnNodeUpdated(const StorySection& section, const std::vector<PlotNodePtr>& nodes) override;
    void OnStorySectionEnd(const StorySection& section) override;

    // The run of a story, made with this master as its listener the first
    // time it is asked for. One run per story for the life of the master;
    // nothing of it is kept beyond the process.
    StoryRun& RunFor(const StoryData& story);
    // The run of the story the node or section belongs to; null for a node
    // outside every section.
    StoryRun* RunOf(const PlotNode& node);
    StoryRun& RunOf(const StorySection& section);
    // The walk on the story of the node or section.
    std::vector<PlotNodePtr> Next(const PlotNodePtr& node, int eventState);
    void Start(const StorySectionPtr& section, int eventState);
    PlotNodePtr RootNode(const StorySectionPtr& section, int eventState);
    // A section of that category of the container's story, drawn with its
    // run; null when there is none.
    StorySectionPtr SpecialSection(const StoryContainer* container, int category);
    // The guide node waiting for a guide's result, kept in the run of its
    // story; setting one clears any other.
    void SetGuideNode(const PlotNodePtr& node);
    PlotNodePtr GuideNode() const;
    // The package of the story the node belongs to; null when none is known.
    const StoryContainer* PackageOf(const PlotNode& node) const;
    // Oru's voice clips, prepared ahead of their lines.
    VoiceClips& Voices() { return _voices; }
    // Draws of the player that belong to no story (Pim's random motion).
    std::mt19937& Random() { return _random; }

    // The scene of that type, made on first use; null for other types.
    StoryScene* GetStoryScene(int sceneType);
    void ClearStorySceneCache();

    engine::GameObject* ChatButton() const { return _chatButton.get(); }
    engine::AudioSource* VoicePlayer() const { return _voicePlayer.get(); }
    engine::GameObject* ModelHuman() const { return _modelHuman.get(); }
    engine::GameObject* ForegroundCanvasTransform() const { return _foreground.get(); }
    engine::GameObject* ModelPim() const { return _modelPim.get(); }
    const std::shared_ptr<StoryContainer>& MainStory() const { return _mainStory; }
    const std::shared_ptr<StoryContainer>& TriggerStory() const { return _triggerStory; }
    const std::vector<StorySectionPtr>& CurrentTriggerSections() const {
        return _currentTriggerSections;
    }

    // The master's object goes with the engine; forget it (tests).
    static void ResetForTests();
    // The seed of the master made next; without one, the run's seeds give it.
    static void SetSeedForTests(std::optional<uint32_t> seed);

  private:
    std::shared_ptr<StoryContainer> ObtainStory(bool isTrigger);
    void InitStory(StoryContainer& container);
    void InitExtraStory();
    void StartMainSection();
    void ReportTopics(int click, int index);

    std::map<int, std::unique_ptr<StoryScene>> _storyScenes;
    // Seeded once; it seeds every run and draws Pim's motions.
    std::mt19937 _random;
    std::map<const StoryData*, std::unique_ptr<StoryRun>> _runs;
    std::shared_ptr<StoryContainer> _mainStory;
    std::shared_ptr<StoryContainer> _triggerStory;
    std::shared_ptr<StoryContainer> _extraStory;
    // Every main story obtained so far. A section's end may replace the main
    // story while that section is still finishing, and lines on screen hold
    // nodes of the old one; keeping the few containers (one per level) keeps
    // those nodes valid.
    std::vector<std::shared_ptr<StoryContainer>> _obtainedStories;
    StorySectionPtr _mainSection;
    engine::Ref<engine::GameObject> _chatButton;
    engine::Ref<engine::GameObject> _listenedChatButton;
    engine::Ref<engine::AudioSource> _voicePlayer;
    engine::Ref<engine::GameObject> _modelHuman;
    engine::Ref<engine::GameObject> _foreground;
    engine::Ref<engine::GameObject> _modelPim;
    std::vector<StorySectionPtr> _currentTriggerSections;
    bool _subscribed = false;
    VoiceClips _voices{[this](const PlotNode& node) { return PackageOf(node); }};
};

}  // namespace oru
