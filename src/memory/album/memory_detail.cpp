/*
 * Shows one completed card and plays its narration. OnCreate finds the page's children, reads the
 * card from the page parameters, fills title, cover and text, and reports the showing. From then
 * on the play button switches between PlayAudio and PauseAudio, while Update moves the bar and
 * notices the end of the clip. ShowPlaying keeps the button and the flag that Update depends on in
 * step. The browsed list in the preferences decides whether narration starts by itself, so it has
 * to be read before the card is added to it.
 */
#include "memory/album/memory_detail.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

#include "app/core/resources_mgr.h"
#include "app/scene_router.h"
#include "engine/coroutine.h"
#include "engine/engine.h"
#include "engine/fonts.h"
#include "engine/templates.h"
#include "memory/album/memory_button.h"
#include "models/audio_loader.h"
#include "models/audio_manager.h"
#include "platform/klog.h"
#include "storage/prefs.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"MemoryDetailPanelScript"};

// A function-local static is built on first use, so a reporter can be set at any time, even during
// static initialisation.
std::function<void(const MemoryDetailRow&)>& Reporter() {
    static std::function<void(const MemoryDetailRow&)> reporter;
    return reporter;
}

// Packaged pictures and sounds are named by their resource path in the card
// table; the loaders take them as "resource://" addresses. Any other scheme
// (a download address) has no loader here and yields nothing.
std::optional<std::string> ResourceAddress(const std::string& address) {
    if (address.empty()) {
        return std::nullopt;
    }
    if (address.starts_with(ImageLoader::Scheme)) {
        return address;
    }
    if (address.find("://") != std::string::npos) {
        return std::nullopt;
    }
    return std::string(ImageLoader::Scheme) + address;
}

// The reference is taken by value and lives in the coroutine, so a page destroyed before the frame
// ends is noticed instead of being used.
engine::Task StartNarrationAtEndOfFrame(engine::Ref<MemoryDetailPanelScript> page) {
    co_await engine::EndOfFrame();
    if (auto* live = page.get()) {
        live->PlayAudio();
    }
}

// The scroll view's text grows downwards from the top of its content; the
// content is made tall enough for the wrapped lines, so the text scrolls
// to its end and no further. Chinese glyphs are about one em wide.
float EstimatedTextHeight(const engine::Text& text, float width) {
    const float size = static_cast<float>(text.style.fontSize);
    if (size <= 0 || width <= 0) {
        return 0;
    }
    const size_t perLine = std::max<size_t>(1, static_cast<size_t>(width / size));
    size_t lines = 0;
    std::istringstream paragraphs(text.text);
    for (std::string paragraph; std::getline(paragraphs, paragraph);) {
        const size_t glyphs = engine::DecodeUtf8(paragraph).size();
        // Rounds up, and counts an empty paragraph as one line. With font size 20 and width 410,
        // 20 glyphs fit a line, so a paragraph of 45 glyphs takes (45 + 19) / 20 = 3 lines.
        // Together with one blank line and spacing 1 that gives 4 * 20 * 1.35 + 20 = 128.
        lines += std::max<size_t>(1, (glyphs + perLine - 1) / perLine);
    }
    const float spacing = text.style.lineSpacing > 0 ? text.style.lineSpacing : 1.0f;
    return static_cast<float>(lines) * size * 1.35f * spacing + size;
}

}  // namespace

void ReportMemoryDetail(const MemoryDetailRow& row) {
    if (Reporter()) {
        Reporter()(row);
        return;
    }
    MemoryDetailReport::Rows::ReportAll(static_cast<uint8_t>(row.action), row.memoriesId,
                                        row.isFirst == MemoryDetailReport::IS_FIRST);
}

void SetMemoryDetailReporter(std::function<void(const MemoryDetailRow&)> reporter) {
    Reporter() = std::move(reporter);
}

std::optional<Memory> MemoryFromParam(const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    // Only the id is mandatory. A text field that is absent or not a string becomes empty, and a
    // chip count that is not an integer leaves the field's default.
    auto id = value.find("_id");
    if (id == value.end() || !id->is_number_integer()) {
        return std::nullopt;
    }
    Memory memory;
    memory._id = id->get<int64_t>();
    auto text = [&value](const char* key) {
        auto it = value.find(key);
        return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    memory._title = text("_title");
    memory._coverPath = text("_coverPath");
    memory._textContent = text("_textContent");
    memory._audioPath = text("_audioPath");
    if (auto chips = value.find("_amountChips");
        chips != value.end() && chips->is_number_integer()) {
        memory._amountChips = chips->get<int32_t>();
    }
    return memory;
}

bool IsMemoryBrowsed(const std::string& browsedList, int64_t memoryId) {
    const std::string id = std::to_string(memoryId);
    std::istringstream entries(browsedList);
    for (std::string entry; std::getline(entries, entry, ';');) {
        // Whole entries are compared, not substrings: in "12;3;" the id 2 is not found, although
        // the digit occurs in "12".
        if (entry == id) {
            return true;
        }
    }
    return false;
}

// ---- MemoryDetailPanelScript ----

void MemoryDetailPanelScript::OnCreate() {
    engine::GameObject& root = gameObject();
    auto* panel = root.Find(ContentPanelPath);
    contentTextPanel = panel;
    engine::Text* content = nullptr;
    if (panel) {
        if (auto* text = panel->Find("Viewport/Content/ContentText")) {
            content = text->GetComponent<engine::Text>();
        }
        // The shade panels start hidden whatever the template says.
        for (const char* shade : {"TopShadePanel", "BottomShadePanel"}) {
            if (auto* object = panel->Find(shade)) {
                object->SetActive(false);
            }
        }
    }
    buttonPanel = root.Find(ButtonPath);
    if (auto* button = buttonPanel.get()) {
        if (auto* icon = button->Find("Image")) {
            _buttonIcon = icon->GetComponent<engine::Image>();
        }
        if (auto* label = button->Find("Text")) {
            _buttonLabel = label->GetComponent<engine::Text>();
        }
    }
    // Paired with OnPageDestroy, which starts the music again. It comes before the check for a
    // memory, so the pairing also holds for a page opened without one.
    GlobalAudioController::GetInstance().StopBgm();

    // The back button is wired before the parameters are checked, so a page without a memory can
    // still be left.
    backImage = root.Find(BackPath);
    engine::Ref<MemoryDetailPanelScript> self(this);
    engine::OnTap(backImage.get(), [self] {
        if (auto* page = self.get()) {
            page->OnClickBack();
        }
    });

    // A missing parameter arrives as JSON null, which is not an object and therefore gives no
    // memory.
    _mMemory = MemoryFromParam(GetParam<nlohmann::json>("memory", nullptr));
    _needShowDetailDirectly = GetParam<bool>("needShowDetailDirectly", false);
    if (!_mMemory) {
        KLog::Error(kTag, "the page was opened without a memory");
        return;
    }
    const Memory& memory = *_mMemory;
    // Must be settled before the id is appended to the browsed list below; afterwards each card
    // would count as seen.
    _isFirst = !IsMemoryBrowsed(PrefsUtils::GetBrowsedMemoryList(), memory._id);

    if (auto* title = root.Find(TitlePath)) {
        titleText = title->GetComponent<engine::Text>();
    }
    if (auto* title = titleText.get()) {
        title->text = memory._title;
    }
    if (auto* cover = root.Find(CoverPath)) {
        memoryImage = cover->GetComponent<engine::RawImage>();
    }
    LoadCover(memory._coverPath);
    if (auto* bar = root.Find(ProgressPath)) {
        progressBar = bar->GetComponent<engine::Image>();
    }
    SetProgress(0);
    if (content) {
        content->text = memory._textContent;
        auto* rect = content->gameObject().GetComponent<engine::RectTransform>();
        auto* holder = content->gameObject().Parent();
        auto* holderRect = holder ? holder->GetComponent<engine::RectTransform>() : nullptr;
        if (rect && holderRect) {
            // The text fills its holder less a margin on each side.
            const float margin = holderRect->Size().y - rect->Size().y;
            // Only ever enlarges the holder, so short texts keep the template's height. With a
            // holder of 600 and a text of 560 the margin is 40; an estimated 900 then makes the
            // holder 940 tall.
            holderRect->sizeDelta.y = std::max(
                holderRect->sizeDelta.y, EstimatedTextHeight(*content, rect->Size().x) + margin);
        }
    }

    if (auto* button = buttonPanel.get()) {
        engine::OnTap(button, [self] {
            if (auto* page = self.get()) {
                page->OnClickPlayButton();
            }
        });
        _mAudioSource = button->AddComponent<engine::AudioSource>();
        if (auto* player = _mAudioSource.get()) {
            // Playback is meant to begin through PlayAudio alone, which also sets the button and
            // the bar.
            player->playOnAwake = false;
        }
    }
    _playIcon = PlayIconPath;
    _pauseIcon = PauseIconPath;
    ShowPlaying(false);

    if (_isFirst) {
        // Waits for the end of the frame, by which time OnCreate has finished setting up the
        // player and icons that PlayAudio uses.
        engine::StartStep(this, StartNarrationAtEndOfFrame(self));
    }
    const std::string browsed = PrefsUtils::GetBrowsedMemoryList();
    if (!IsMemoryBrowsed(browsed, memory._id)) {
        // Each entry ends with its own separator, so appending needs no special case for an empty
        // list: "3;" and id 12 give "3;12;".
        PrefsUtils::SetBrowsedMemoryList(browsed + std::to_string(memory._id) + ";");
    }
    ReportMemoryDetail(
        {MemoryDetailReport::action_show, memory._id,
         _isFirst ? MemoryDetailReport::IS_FIRST : MemoryDetailReport::IS_NOT_FIRST});
}

void MemoryDetailPanelScript::LoadCover(const std::string& address) {
    auto* cover = memoryImage.get();
    if (!cover) {
        return;
    }
    // Clears the picture first, so a failed load leaves an empty cover, not an earlier image, and
    // HasPixels below tells whether this load delivered.
    cover->SetPixels(engine::Picture{});
    const auto resource = ResourceAddress(address);
    engine::Ref<engine::RawImage> target(cover);
    const bool loaded =
        resource &&
        ImageLoader::LoadImage<engine::Picture>(
            *resource, [target, address](std::shared_ptr<const engine::Picture> picture) {
                auto* image = target.get();
                if (image && picture && picture->width > 0) {
                    image->SetPixels(*picture, address);
                }
            });
    // Checked straight after the request, which counts on the callback having run before LoadImage
    // returns.
    if (!loaded || !cover->HasPixels()) {
        KLog::Warning(kTag, "no cover picture at '{0}'", address);
    }
}

void MemoryDetailPanelScript::OnPageDestroy() {
    GlobalAudioController::GetInstance().PlaSecondPageBgm();
    BasePageScript::OnPageDestroy();
}

void MemoryDetailPanelScript::OnClickBack() {
    // A page opened directly leaves for the main scene; otherwise only this page is closed.
    if (_needShowDetailDirectly) {
        TransitionManager::GetInstance().LoadMainScene(Camera(), nullptr);
    } else {
        finish();
    }
    ReportMemoryDetail({MemoryDetailReport::action_back, _mMemory ? _mMemory->_id : -1,
                        MemoryDetailReport::IS_NOT_FIRST});
}

void MemoryDetailPanelScript::OnClickPlayButton() {
    // Without a memory the rows carry -1 as the id.
    const int64_t id = _mMemory ? _mMemory->_id : -1;
    auto* player = _mAudioSource.get();
    if (player && player->isPlaying()) {
        PauseAudio();
        ReportMemoryDetail(
            {MemoryDetailReport::action_to_pause, id, MemoryDetailReport::IS_NOT_FIRST});
    } else {
        // Covers a paused, finished or never started clip; PlayAudio tells them apart. The row
        // below records the tap, whether or not a clip could be started.
        PlayAudio();
        ReportMemoryDetail(
            {MemoryDetailReport::action_to_play, id, MemoryDetailReport::IS_NOT_FIRST});
    }
}

void MemoryDetailPanelScript::PlayAudio() {
    auto* player = _mAudioSource.get();
    if (!player || !_mMemory) {
        return;
    }
    // A paused narration goes on where it stopped.
    if (player->isPaused() && player->Clip()) {
        player->UnPause();
        ShowPlaying(true);
        return;
    }
    engine::AudioClipPtr clip;
    if (const auto address = ResourceAddress(_mMemory->_audioPath)) {
        // The callback writes to a local variable by reference, so it has to run before LoadAudio
        // returns and must not be kept for later.
        AudioLoader::LoadAudio(*address,
                               [&clip](engine::AudioClipPtr loaded) { clip = std::move(loaded); });
    }
    // Clips without a length are refused here because Update divides by the duration.
    if (!clip || clip->Duration() <= 0) {
        KLog::Warning(kTag, "no narration at '{0}'", _mMemory->_audioPath);
        return;
    }
    player->SetClip(std::move(clip));
    player->Play();
    if (!player->isPlaying()) {
        return;
    }
    // Only a fresh start empties the bar; resuming returns earlier and keeps the position reached.
    SetProgress(0);
    ShowPlaying(true);
}

void MemoryDetailPanelScript::PauseAudio() {
    if (auto* player = _mAudioSource.get()) {
        player->Pause();
    }
    ShowPlaying(false);
}

void MemoryDetailPanelScript::Update() {
    // Without this check a clip that is not playing would look finished, and the bar would be full
    // before the first start.
    if (!_narrating) {
        return;
    }
    auto* player = _mAudioSource.get();
    if (!player || !player->Clip()) {
        ShowPlaying(false);
        return;
    }
    // A paused clip is not at its end, so the bar stays where it is.
    if (player->isPaused()) {
        return;
    }
    if (player->isPlaying()) {
        // The share of the clip already played: 15 seconds of 60 fill the bar to 0.25.
        SetProgress(static_cast<float>(player->time() / player->Clip()->Duration()));
        return;
    }
    // Played to its end: the bar stays full until the next start.
    SetProgress(1);
    // Also clears the narrating flag, so the end is handled once per playback.
    ShowPlaying(false);
}

void MemoryDetailPanelScript::ShowPlaying(bool playing) {
    // Flag, icon and label change together here; setting one elsewhere would let the button
    // disagree with what Update follows.
    _narrating = playing;
    if (auto* icon = _buttonIcon.get()) {
        icon->sprite = playing ? _pauseIcon : _playIcon;
    }
    if (auto* label = _buttonLabel.get()) {
        label->text = playing ? PauseLabel : PlayLabel;
    }
}

void MemoryDetailPanelScript::SetProgress(float value) {
    if (auto* bar = progressBar.get()) {
        bar->fillAmount = std::clamp(value, 0.0f, 1.0f);
    }
}

float MemoryDetailPanelScript::Progress() const {
    auto* bar = progressBar.get();
    return bar ? bar->fillAmount : 0;
}

void RegisterMemoryDetailComponents() {
    // The registered names equal what each class returns from Kind().
    engine::ComponentFactory::Register<MemoryDetailPanelScript>("MemoryDetailPanelScript");
    engine::ComponentFactory::Register<MemoryButton>("MemoryButton");
}

}  // namespace oru
