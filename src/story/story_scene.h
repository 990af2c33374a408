#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/tables.h"
#include "app/scene_router.h"
#include "engine/audio.h"
#include "engine/object.h"
#include "engine/rig.h"
#include "story/story_events.h"
#include "story/story_model.h"

namespace oru {

class StoryMaster;

// What the story player asks of parts of the app that are built on top of
// it. Each has a working default; the owners of the real thing install
// theirs at start-up, tests install recorders.
struct StoryServices {
    // Opens the cooling-time dialog under `parent`; `source` 1 is the chat.
    std::function<void(engine::GameObject* parent, int source)> showCoolingTimeDialog;
    // Every memory card in the order of the memory table, as its record.
    std::function<std::vector<nlohmann::json>()> allMemories;
    // Hands one memory chip to the user (the memory guide).
    std::function<void()> collectChip;
    // One analytics row of `table`; by default the table's class reports it
    // with its own field order and force flag.
    std::function<void(const std::string& table, const nlohmann::json& row)> report;

    static StoryServices& Get();
    // Back to the defaults.
    static void Reset();
};

// The parameters of a "MainSceneGuide" event: the address's values and the
// node that asked for the guide.
struct MainSceneGuideArgs {
    SceneParams params;
    PlotNodePtr node;
};

class IStoryScene {
  public:
    virtual ~IStoryScene() = default;
    virtual void OnNodeUpdated(const PlotNodePtr& node) = 0;
    virtual void OnNodeUpdated(const std::vector<PlotNodePtr>& nodes) = 0;
};

// Shows the nodes of one kind of section and turns the user's taps into the
// next step of the walk. One per scene type, kept by the story master.
class StoryScene : public IStoryScene {
  public:
    static constexpr int SCENE_TYPE_GUIDE = StorySection::SCENE_TYPE_GUIDE;
    static constexpr int SCENE_TYPE_MAIN = StorySection::SCENE_TYPE_MAIN;
    static constexpr int SCENE_TYPE_TRIGGER = StorySection::SCENE_TYPE_TRIGGER;
    static constexpr int SCENE_TYPE_EXTRA = StorySection::SCENE_TYPE_EXTRA;
    // The cooling-time dialog's source for an opening from the chat.
    static constexpr int SourceFromChat = 1;

    explicit StoryScene(StoryMaster& master) : _master(master) {}
    ~StoryScene() override = default;
    StoryScene(const StoryScene&) = delete;
    StoryScene& operator=(const StoryScene&) = delete;

    // Points the scene at the master's current main-scene objects and makes
    // it the receiver of taps on the heroine.
    void Init();

    virtual void OnClickHumanBody(const std::vector<engine::RigHit>& hits);
    void OnNodeUpdated(const PlotNodePtr& node) override;
    void OnNodeUpdated(const std::vector<PlotNodePtr>& nodes) override;
    virtual void OnAutomaticNodeUpdated(const PlotNodePtr& node);
    virtual void OnChooseOption(const PlotNodePtr& node);
    virtual void OnClickResponseView(const PlotNodePtr& node);

    void ShowChatMessage(const PlotNodePtr& node);
    void ShowOptionWindow(const std::vector<PlotNodePtr>& nodes);
    void ConsumeNodes(const std::vector<PlotNodePtr>& nodes);
    void PlayHumanAnimation(int motion);
    void PlayRobotAnimation(int motion);
    // False for a node without action; otherwise runs it and answers true.
    bool IsHandleAction(const PlotNodePtr& node, const SceneParams& param = {});
    void HandleAction(const PlotNodePtr& node, const SceneParams& extra);
    void OnHandleJumpSceneAction(const PlotNodePtr& node, const SceneParams& pars);
    // The memory jump of an upgrade line: true when the tap opened a memory.
    bool OnColorEggStoryTrigger(const PlotNodePtr& node);
    void ShowFrozenChatMessage();
    // Takes down the tired line of a freeze that has ended.
    void OnFrozenFinished();
    // The "vela_cn_chat" row of a node (click 1 shown or chosen, 2 dismissed).
    void Report(int click, const PlotNodePtr& node);
    static nlohmann::json ChatReportRow(int click, const PlotNodePtr& node, int pimLevel);
    // A node or section id as the reports read it: a decimal integer, 0 when
    // the id is not one.
    static int64_t IdNumber(const std::string& id);

    const PlotNodePtr& CurrentNode() const { return _currentNode; }
    int FrozenMessageShowCount() const { return _frozenMessageShowCount; }
    engine::GameObject* UiContainer() const { return _uiContainer.get(); }

  protected:
    StoryMaster& _master;
    engine::Ref<engine::GameObject> _uiContainer;
    PlotNodePtr _currentNode;
    engine::Ref<engine::AudioSource> _audioSource;
    engine::Ref<engine::GameObject> _modelObj;
    engine::Ref<engine::GameObject> _chatButton;
    engine::Ref<engine::GameObject> _pimModel;
    int _frozenMessageShowCount = 0;
};

// The tour: actions of its lines run, and the results the feature screens
// post continue the walk.
class GuideStoryScene : public StoryScene, public IStoryEventObserver {
  public:
    static constexpr const char* GuideIdAlarmSuccessful = "8";
    static constexpr const char* GuideIdAlarmFirstSetSuccessful = "7";

    explicit GuideStoryScene(StoryMaster& master);
    ~GuideStoryScene() override;

    void OnAutomaticNodeUpdated(const PlotNodePtr& node) override;
    void OnChooseOption(const PlotNodePtr& node) override;
    void OnClickResponseView(const PlotNodePtr& node) override;
    void OnReceived(const std::string& action, const std::any& args) override;
    void OnFinishedGuide(int state);

    // The node that waits for a guide's result; the run of its story keeps
    // it.
    PlotNodePtr CurrentGuideNode() const;
};

class MainStoryScene : public StoryScene {
  public:
    using StoryScene::StoryScene;
    void OnClickResponseView(const PlotNodePtr& node) override;
};

class TriggerStoryScene : public StoryScene {
  public:
    using StoryScene::StoryScene;
};

class ExtraStoryScene : public StoryScene {
  public:
    using StoryScene::StoryScene;
};

}  // namespace oru
