/*
 * Puts the nodes of a running story on screen and turns taps back into steps of the walk.
 * OnNodeUpdated hands automatic nodes on at once and shows others as a bubble or an option list;
 * the tap handlers call the master's Next, whose updates come back as new nodes. Init binds the
 * master's objects that bubbles, voices and animations use. The main scene adds a jump to a
 * memory. The guide scene follows a node's action and keeps that node in the master until a
 * message brings the guide's result. Dialogs, memories and reports go through the replaceable
 * StoryServices.
 */
#include "story/story_scene.h"

#include <charconv>
#include <deque>

#include "app/chat_button.h"
#include "app/core/page.h"
#include "engine/random_seeds.h"
#include "memory/memory_model.h"
#include "models/model_animation.h"
#include "models/model_touch.h"
#include "numerical/cooling_time_ad_dialog.h"
#include "numerical/numerical_manager.h"
#include "platform/klog.h"
#include "storage/prefs.h"
#include "story/chat_message.h"
#include "story/chat_options.h"
#include "story/story_config.h"
#include "story/story_master.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"StoryScene"};
constexpr const char* kSchemeJumpScene = "jumpscene";
constexpr const char* kSchemeJumpPage = "jumppage";

// The automatic nodes still to run, while one is running.
struct AutomaticWalk {
    bool running = false;
    std::deque<PlotNodePtr> pending;
};

// One walk is shared by the scene objects, so a chain that passes from one scene to another still
// finds the outer loop running.
AutomaticWalk& Walk() {
    static AutomaticWalk walk;
    return walk;
}

// Far more automatic nodes in a row than any story holds.
constexpr size_t kMaxAutomaticSteps = 1'000'000;

// The scheme of an address: the text before "://"; empty when there is none.
std::string SchemeOf(const std::string& address) {
    auto at = address.find("://");
    return at == std::string::npos ? std::string() : address.substr(0, at);
}

// The path of an address of any scheme, without the host and query.
std::string PathOf(const std::string& address) {
    auto at = address.find("://");
    if (at == std::string::npos) {
        return {};
    }
    auto slash = address.find('/', at + 3);
    if (slash == std::string::npos) {
        return {};
    }
    auto end = address.find('?', slash);
    return address.substr(slash + 1,
                          end == std::string::npos ? std::string::npos : end - slash - 1);
}

// The same address under the scene scheme, so that the router reads its
// query for a page address too.
std::string AsSceneAddress(const std::string& address) {
    auto at = address.find("://");
    return at == std::string::npos ? address : kSchemeJumpScene + address.substr(at);
}

void CloseOptionList() {
    ChatOptionWindow::Get().Dismiss();
}

void CloseBubble() {
    ChatMessageView::Dismiss();
}

void ReleaseChatButton(engine::GameObject* chatButton) {
    if (chatButton == nullptr) {
        return;
    }
    if (auto* controller = chatButton->GetComponent<ChatButtonController>()) {
        controller->RotateOrRollBack();
    }
}

// An integer of the row, 0 when it is missing or not a whole number.
int64_t RowNumber(const nlohmann::json& row, const char* key) {
    auto it = row.find(key);
    return it != row.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

void ReportToTable(const std::string& table, const nlohmann::json& row) {
    // Columns that the row lacks arrive as 0, so a caller may leave out what it does not know.
    auto i32 = [&row](const char* key) { return static_cast<int32_t>(RowNumber(row, key)); };
    auto u8 = [&row](const char* key) { return static_cast<uint8_t>(RowNumber(row, key)); };
    if (table == vela_cn_chat::TABLE_NAME) {
        vela_cn_chat::Report(i32("node_id"), i32("section_id"), u8("click"), u8("para_type"),
                             i32("value"));
    } else if (table == vela_cn_mainpage::TABLE_NAME) {
        vela_cn_mainpage::Report(u8("click"));
    } else if (table == vela_guide_flow::TABLE_NAME) {
        vela_guide_flow::Report(u8("guide_type"), u8("value"));
    } else {
        KLog::Warning(kTag, "no analytics table {0} for {1}", table, row.dump());
    }
}

StoryServices DefaultServices() {
    StoryServices services;
    services.showCoolingTimeDialog = [](engine::GameObject* parent, int source) {
        CoolingTimeAdDialog::Show(parent, source);
    };
    services.allMemories = [] {
        std::vector<nlohmann::json> records;
        // When no list comes back the result is an empty vector, which OnColorEggStoryTrigger
        // treats as no memory to show.
        if (auto memories = MemoryModel::GetAllMemories()) {
            for (const auto& memory : *memories) {
                records.push_back(memory);
            }
        }
        return records;
    };
    services.collectChip = [] {
        if (!MemoryModel::CollectAChip()) {
            KLog::Info(kTag, "no memory chip to collect");
        }
    };
    services.report = ReportToTable;
    return services;
}

}  // namespace

StoryServices& StoryServices::Get() {
    static StoryServices services = DefaultServices();
    return services;
}

void StoryServices::Reset() {
    // Assigns into the one static object, so references obtained from Get() stay valid and see the
    // defaults again.
    Get() = DefaultServices();
}

// ---- StoryScene ----

void StoryScene::Init() {
    // These are copies of what the master holds now. When the master is bound to other objects,
    // the scene keeps the old ones until Init runs again.
    _uiContainer = _master.ForegroundCanvasTransform();
    _audioSource = _master.VoicePlayer();
    _modelObj = _master.ModelHuman();
    _chatButton = _master.ChatButton();
    _pimModel = _master.ModelPim();
    if (auto* model = _modelObj.get()) {
        if (auto* controller = model->GetComponent<HumanController>()) {
            // The click action keeps a bare pointer to this scene, so it must not be called once
            // the scene is gone.
            controller->SetClickAction(
                [this](const std::vector<engine::RigHit>& hits) { OnClickHumanBody(hits); });
        }
    }
}

void StoryScene::OnClickHumanBody(const std::vector<engine::RigHit>&) {
    StoryServices::Get().report(vela_cn_mainpage::TABLE_NAME,
                                {{"click", StoryMaster::ClickHumanBody}});
    if (PrefsUtils::IsFrozen()) {
        // The count is raised after the choice: the first tap while frozen finds 0 and shows the
        // tired line, the second finds 1 and opens the dialog, and the third finds 2 and shows the
        // line again.
        if (_frozenMessageShowCount == 1) {
            StoryServices::Get().showCoolingTimeDialog(_uiContainer.get(), SourceFromChat);
        } else {
            ShowFrozenChatMessage();
        }
        ++_frozenMessageShowCount;
        return;
    }
    if (_currentNode) {
        _master.Next(_currentNode, 0);
    }
    // A tap outside the frozen time starts the count anew, so the next freeze opens with the line
    // and not with the dialog.
    _frozenMessageShowCount = 0;
}

void StoryScene::OnNodeUpdated(const PlotNodePtr& node) {
    if (!node) {
        CloseOptionList();
        CloseBubble();
        return;
    }
    // Set before the node is handled, since an automatic node can bring later nodes within the
    // call below. A list of several answers does not come through here and leaves the current node
    // as it was.
    _currentNode = node;
    OnNodeUpdated(std::vector<PlotNodePtr>{node});
}

void StoryScene::OnNodeUpdated(const std::vector<PlotNodePtr>& nodes) {
    if (nodes.empty() || !nodes.front()) {
        return;
    }
    const PlotNodePtr first = nodes.front();
    // An automatic node returns before the motions below, so its Motion and BotMotion are not
    // played here. The first node decides for the whole list.
    if (first->Type() == PlotNode::TYPE_AUTOMATIC_TRIGGER) {
        OnAutomaticNodeUpdated(first);
        return;
    }
    ConsumeNodes(nodes);
    if (first->Motion != 0) {
        PlayHumanAnimation(first->Motion);
    }
    if (first->BotMotion != 0) {
        PlayRobotAnimation(first->BotMotion);
    }
}

void StoryScene::ConsumeNodes(const std::vector<PlotNodePtr>& nodes) {
    const PlotNodePtr& first = nodes.front();
    if (first->Type() == PlotNode::TYPE_PASSIVE_RESPONSE) {
        ShowChatMessage(first);
    } else if (first->Type() == PlotNode::TYPE_INITIATIVE_QUESTION) {
        ShowOptionWindow(nodes);
    }
}

void StoryScene::ShowChatMessage(const PlotNodePtr& node) {
    // Bubble and option list replace each other: this closes the list, and ShowOptionWindow closes
    // the bubble.
    CloseOptionList();
    std::string text = node->Word;
    if (text.find("${") != std::string::npos) {
        text = StoryStringUtils::Replace(text);
    }
    // The callback holds its own handle to the node, so a tap acts on the line that was shown even
    // if the current node has changed since.
    auto onTap = [this, node] { OnClickResponseView(node); };
    // A tap on the finished line goes on exactly when the node leads on.
    ChatMessageView::Show(_uiContainer.get(), text, onTap, onTap, !node->ChildrenIds.empty());
    if (node->Type() == PlotNode::TYPE_PASSIVE_RESPONSE) {
        _master.Voices().PlayFor(node, _audioSource.get());
        // The next lines decode while this one is read.
        _master.Voices().PrepareAround(node);
    }
    Report(1, node);
}

void StoryScene::ShowOptionWindow(const std::vector<PlotNodePtr>& nodes) {
    _master.Voices().PrepareAround(nodes);
    std::vector<std::string> labels;
    labels.reserve(nodes.size());
    for (const auto& node : nodes) {
        // A missing node still gets an empty label; leaving it out would shift the later labels,
        // and a chosen index would then pick the wrong node.
        labels.push_back(node ? node->Word : std::string());
    }
    // The list must not be empty and must begin with a node; the list form of OnNodeUpdated has
    // checked both.
    const bool isTopicAnswer = nodes.front()->GetSceneType() == SCENE_TYPE_TRIGGER;
    engine::Ref<engine::GameObject> chatButton = _chatButton;
    ChatOptionWindow::Get().Show(
        _uiContainer.get(), labels, _chatButton.get(),
        [this, nodes](int index) {
            if (index >= 0 && static_cast<size_t>(index) < nodes.size() && nodes[index]) {
                OnChooseOption(nodes[index]);
            }
        },
        nullptr, nullptr, nullptr,
        [isTopicAnswer, chatButton] {
            // For answers outside the trigger scene this callback does nothing, so the list stays
            // open and the chat button is left alone.
            if (isTopicAnswer) {
                ReleaseChatButton(chatButton.get());
                CloseOptionList();
            }
        });
    CloseBubble();
}

void StoryScene::PlayHumanAnimation(int motion) {
    ModelAnimationUtils::Play(_modelObj.get(), AnimationIds::Oru::Idle);
    ModelAnimationUtils::Play(_modelObj.get(), motion);
}

void StoryScene::PlayRobotAnimation(int motion) {
    if (motion == 0) {
        return;
    }
    // Drawn from the master's generator and not from a run's, so Pim's motions do not shift the
    // random choices of a story.
    ModelAnimationUtils::ChangePimState(
        _pimModel.get(), AnimationIds::ResolveRobotMotion(motion, _master.Random()), 0);
}

void StoryScene::OnAutomaticNodeUpdated(const PlotNodePtr& node) {
    // Each automatic node is handed on from inside the step of the one before
    // it. The outermost step takes the later ones in turn, in the order
    // nested calls would, so a long chain needs no stack frame per node.
    AutomaticWalk& walk = Walk();
    // Reached when the Next call of the loop below leads to another automatic node; queueing it
    // lets that call return first.
    if (walk.running) {
        walk.pending.push_back(node);
        return;
    }
    // The destructor runs on each way out, the step limit and exceptions included. Without it the
    // flag would stay set, and later automatic nodes would be queued with nobody to take them.
    struct Running {
        AutomaticWalk& walk;
        explicit Running(AutomaticWalk& w) : walk(w) { walk.running = true; }
        ~Running() {
            walk.running = false;
            walk.pending.clear();
        }
    } running(walk);
    PlotNodePtr next = node;
    for (size_t steps = 1;; ++steps) {
        if (steps > kMaxAutomaticSteps) {
            // Only a story that never reaches a line the user sees gets here:
            // its sections end and start again by themselves.
            KLog::Error(kTag, "automatic nodes lead on without end after node {0}; stopped",
                        next->Id);
            return;
        }
        // Next reports the following node before it returns, so an automatic one is already in the
        // queue afterwards. For a chain A, B, C the call for A queues B, the call for B queues C,
        // and the call for C leaves the queue empty, which ends the loop.
        _master.Next(next, 0);
        if (walk.pending.empty()) {
            return;
        }
        next = std::move(walk.pending.front());
        walk.pending.pop_front();
    }
}

void StoryScene::OnChooseOption(const PlotNodePtr& node) {
    auto next = _master.Next(node, 0);
    // When the walk goes on to a line, ShowChatMessage has closed the list already; when the
    // section has ended, it is closed here.
    if (next.empty()) {
        CloseOptionList();
    }
    Report(1, node);
}

void StoryScene::OnClickResponseView(const PlotNodePtr& node) {
    if (!node) {
        CloseBubble();
        return;
    }
    // A line without children just closes; Next is not called, so this tap neither marks the node
    // nor ends its section.
    if (!node->ChildrenIds.empty()) {
        _master.Next(node, 0);
    } else {
        CloseBubble();
    }
    if (node->Type() == PlotNode::TYPE_PASSIVE_RESPONSE) {
        NumericalManager::GetInstance().AddExperience(node->Score);
    }
}

// True means that the node has an action, not that the action succeeded; HandleAction only logs
// its failures. Callers use it to decide whether the usual step is skipped.
bool StoryScene::IsHandleAction(const PlotNodePtr& node, const SceneParams& param) {
    if (!node || node->Action.empty()) {
        return false;
    }
    HandleAction(node, param);
    return true;
}

void StoryScene::HandleAction(const PlotNodePtr& node, const SceneParams& extra) {
    const std::string scheme = SchemeOf(node->Action);
    if (scheme == kSchemeJumpScene) {
        OnHandleJumpSceneAction(node, extra);
    } else if (scheme == kSchemeJumpPage) {
        std::string page = PathOf(node->Action);
        auto params = MSceneManager::GetParamsFromUrl(AsSceneAddress(node->Action));
        if (page.empty()) {
            KLog::Error(kTag, "action {0} names no page", node->Action);
            return;
        }
        PageManager::GetInstance().OpenPage(page, params.value_or(PageParams{}));
    } else {
        KLog::Warning(kTag, "action {0} has an unknown scheme", node->Action);
    }
}

void StoryScene::OnHandleJumpSceneAction(const PlotNodePtr& node, const SceneParams& pars) {
    auto scene = MSceneManager::GetSceneNameFromUrl(node->Action);
    // When the target scene is already active nothing is loaded: the address's parameters and the
    // node go out as a message instead. The extra parameters in pars are passed on only when a
    // scene is loaded.
    if (scene && MSceneManager::IsCurrentActiveScene(*scene)) {
        MainSceneGuideArgs args;
        args.params = MSceneManager::GetParamsFromUrl(node->Action).value_or(SceneParams{});
        args.node = node;
        StoryEventManager::GetInstance().SendMessage(
            StoryEventConstants::Action::ActionMainSceneGuide, std::move(args), false);
        return;
    }
    if (!MSceneManager::LoadSceneByUrlAsync(node->Action, pars, false,
                                            MSceneManager::DefaultTransitionSceneName, false)) {
        KLog::Error(kTag, "action {0} could not be followed", node->Action);
    }
}

bool StoryScene::OnColorEggStoryTrigger(const PlotNodePtr& node) {
    // The result tells the tap handlers whether the tap is used up. Each failed condition returns
    // false, and the line is then treated like any other.
    if (!node || node->GetCategoryType() != StorySection::CATEGORY_MAIN_UPGRADE ||
        node->Action.empty()) {
        return false;
    }
    auto params = MSceneManager::GetParamsFromUrl(node->Action);
    if (!params) {
        return false;
    }
    auto it = params->find("memory_id");
    if (it == params->end() || !it->second.is_number_integer()) {
        return false;
    }
    int64_t memoryId = it->second.get<int64_t>();
    if (memoryId < 1) {
        return false;
    }
    auto memories = StoryServices::Get().allMemories();
    // Memory ids count from 1: with three memories, id 3 takes index 2, while id 4 is refused here
    // and id 0 was refused above.
    if (memories.empty() || static_cast<int64_t>(memories.size()) < memoryId) {
        return false;
    }
    SceneParams extra;
    extra["isNeedJumpMemoryDetail"] = true;
    extra["memory"] = memories[static_cast<size_t>(memoryId - 1)];
    return IsHandleAction(node, extra);
}

void StoryScene::ShowFrozenChatMessage() {
    auto extra = StoryConfig::GetExtraStory();
    auto section = _master.SpecialSection(extra.get(), StorySection::CATEGORY_EXTRA_COOLDOWN);
    auto root = _master.RootNode(section, 0);
    if (!root) {
        KLog::Warning(kTag, "the extra story has no cool-down line");
        return;
    }
    // The line is shown without becoming the current node, so after the thaw a tap on her body
    // goes on from where the talk stood.
    ShowChatMessage(root);
}

void StoryScene::OnFrozenFinished() {
    // A count above 0 means that a frozen tap came since the last reset; with 0 the bubble may
    // hold an ordinary line and is left open.
    if (_frozenMessageShowCount > 0) {
        CloseBubble();
        _frozenMessageShowCount = 0;
    }
}

nlohmann::json StoryScene::ChatReportRow(int click, const PlotNodePtr& node, int pimLevel) {
    nlohmann::json row = {
        {"node_id", 0}, {"section_id", 0}, {"click", click}, {"para_type", 0}, {"value", 0}};
    if (!node) {
        return row;
    }
    const int sceneType = node->GetSceneType();
    const int category = node->GetCategoryType();
    row["node_id"] = IdNumber(node->GetSectionId());
    row["section_id"] = IdNumber(node->Id);
    row["para_type"] = sceneType == SCENE_TYPE_TRIGGER ? vela_cn_chat::ParaTypeMain
                       : sceneType == SCENE_TYPE_EXTRA ? vela_cn_chat::ParaTypeSpecial
                                                       : vela_cn_chat::ParaTypeNormal;
    // The scene type is asked before the category, so a guide node reports the guide value
    // whatever its category. A cool-down line of the extra scene gets the special type and the
    // cool value; nodes that fit no case carry Pim's level.
    if (sceneType == SCENE_TYPE_GUIDE) {
        row["value"] = vela_cn_chat::ValueGuide;
    } else if (category == StorySection::CATEGORY_EXTRA_RECALL) {
        row["value"] = vela_cn_chat::ValueCallback;
    } else if (category == StorySection::CATEGORY_EXTRA_COOLDOWN) {
        row["value"] = vela_cn_chat::ValueCool;
    } else {
        row["value"] = pimLevel;
    }
    return row;
}

int64_t StoryScene::IdNumber(const std::string& id) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value, 10);
    // The whole text must be a number that fits: "12" gives 12, while "12a" stops before its end
    // and gives 0, as do an empty id and one too large for 64 bits.
    return error == std::errc() && end == id.data() + id.size() ? value : 0;
}

void StoryScene::Report(int click, const PlotNodePtr& node) {
    StoryServices::Get().report(
        vela_cn_chat::TABLE_NAME,
        ChatReportRow(click, node, NumericalManager::GetInstance().GetLevel()));
}

// ---- MainStoryScene ----

void MainStoryScene::OnClickResponseView(const PlotNodePtr& node) {
    // A tap that opens a memory stops here: the walk does not move on and no experience is added.
    if (OnColorEggStoryTrigger(node)) {
        return;
    }
    StoryScene::OnClickResponseView(node);
}

// ---- GuideStoryScene ----

PlotNodePtr GuideStoryScene::CurrentGuideNode() const {
    return _master.GuideNode();
}

GuideStoryScene::GuideStoryScene(StoryMaster& master) : StoryScene(master) {
    // Pairs with UnScribe in the destructor, which takes this pointer back before the scene is
    // gone.
    StoryEventManager::GetInstance().Scribe(this);
}

GuideStoryScene::~GuideStoryScene() {
    StoryEventManager::GetInstance().UnScribe(this);
}

void GuideStoryScene::OnAutomaticNodeUpdated(const PlotNodePtr& node) {
    // Unlike the base scene this does not call Next: the node waits as guide node, and
    // OnFinishedGuide moves on from it once the result is known.
    if (IsHandleAction(node)) {
        _master.SetGuideNode(node);
    }
}

void GuideStoryScene::OnChooseOption(const PlotNodePtr& node) {
    if (!IsHandleAction(node)) {
        StoryScene::OnChooseOption(node);
    }
    _master.SetGuideNode(node);
}

void GuideStoryScene::OnClickResponseView(const PlotNodePtr& node) {
    if (OnColorEggStoryTrigger(node)) {
        return;
    }
    if (node && IsHandleAction(node)) {
        _master.SetGuideNode(node);
        return;
    }
    if (node &&
        (node->Id == GuideIdAlarmSuccessful || node->Id == GuideIdAlarmFirstSetSuccessful)) {
        // The event state chooses the branch that follows: where the node has several children and
        // does not draw at random, those with state 4 are kept while the clothes guide is still
        // needed, and those with state 3 otherwise.
        _master.Next(node, PrefsUtils::IsNeedShowClothesGuide() ? 4 : 3);
        return;
    }
    StoryScene::OnClickResponseView(node);
}

void GuideStoryScene::OnReceived(const std::string& action, const std::any& args) {
    using A = StoryEventConstants::Action;
    if (action != A::ActionAlarmGuide && action != A::ActionClothesGuide &&
        action != A::ActionMemoryGuide && action != A::ActionToolBoxGuide &&
        action != A::ActionCallerShowGuide && action != A::ActionRemindGuide) {
        return;
    }
    // The pointer form of any_cast gives null instead of throwing when the message holds another
    // type. Senders must pass exactly an int; a long would be refused.
    const int* state = std::any_cast<int>(&args);
    if (state == nullptr) {
        KLog::Error(kTag, "guide result {0} carries no event state", action);
        return;
    }
    OnFinishedGuide(*state);
}

void GuideStoryScene::OnFinishedGuide(int state) {
    // An own handle, because Next can lead to another guide node that replaces the waiting one
    // while this one is still in use.
    const PlotNodePtr waiting = CurrentGuideNode();
    // With no node waiting, or one that leads nowhere, there is no branch for the result, so the
    // main scene is sent the memory guide instead.
    if (!waiting || waiting->ChildrenIds.empty()) {
        MainSceneGuideArgs args;
        args.node = waiting;
        args.params["guide"] = StoryEventConstants::GuideType::MainGuide::MemoryGuide;
        StoryEventManager::GetInstance().SendMessage(
            StoryEventConstants::Action::ActionMainSceneGuide, std::move(args), false);
        return;
    }
    _master.Next(waiting, state);
}

}  // namespace oru
