#pragma once

#include <array>
#include <random>
#include <string_view>
#include <vector>

#include "engine/animator.h"
#include "engine/coroutine.h"
#include "engine/object.h"
#include "engine/random_seeds.h"

namespace oru {

// Every animation has an id; story nodes name them in "motion" and
// "botMotion". Ids below 100 are Oru's, from 100 Pim's; each stands for the
// trigger of that name in the character's animator.
struct AnimationIds {
    struct Oru {
        static constexpr int OffSet = 1;
        static constexpr int Idle = 1;
        static constexpr int RubbingEyes = 2;
        static constexpr int ShakeRight = 3;
        static constexpr int ShakeLeft = 4;
        static constexpr int Happy = 5;
        static constexpr int HoldArms = 6;
        static constexpr int Yawn = 7;
        static constexpr int TouchHead = 8;
        static constexpr int Shy = 9;
        static constexpr int Love = 10;
        static constexpr int LiaoMei = 11;
        static constexpr int ScratchingHead = 12;
        static constexpr int Think = 13;
        static constexpr int FeelAwkward = 14;
        static constexpr int Dizziness = 15;
        static constexpr std::array<std::string_view, 15> AnimArr = {
            "idle",  "rubbing_eyes", "shake_right", "shake_left", "happy",   "hold_arms",
            "yawn",  "touch_head",   "shy",         "love",       "liaomei", "scratching_head",
            "think", "feel_awkward", "dizziness"};
    };
    struct Pim {
        static constexpr int OffSet = 100;
        static constexpr int Angry = 100;
        static constexpr int Happy = 101;
        static constexpr int Sad = 102;
        static constexpr int Glitch = 103;
        static constexpr int MoveShoulder = 104;
        static constexpr int Reset = 105;
        static constexpr int Bored = 106;
        static constexpr int HappyIntense = 107;
        static constexpr int Question = 108;
        static constexpr int Setting = 109;
        static constexpr int LevelUp = 110;
        static constexpr int MovementToFront = 111;
        static constexpr std::array<std::string_view, 12> AnimArr = {
            "Emotion_Angry",     "Emotion_Happy",   "Emotion_Sad",     "Emotion_Glitch",
            "Movement_Shoulder", "All_Clear",       "Emotion_Bored",   "Emotion_HappyIntense",
            "Emotion_Question",  "Emotion_Setting", "Emotion_Levelup", "Movement_Intro"};
        static constexpr const char* CurrentLevel = "CurrentLevel";
        // The ids a story node's random robot motion (-1) picks from.
        static constexpr std::array<int, 5> RandomAnimIds = {101, 104, 105, 106, 107};
    };

    // The trigger name of an animation id; empty for an id of neither table.
    // Our animators address triggers by name, so the name is the id's key.
    static std::string_view GetAnimNameById(int id);
    // A story node's robot motion as the id to play: -1 draws one of the
    // random ids, anything else is itself.
    static int ResolveRobotMotion(int motion, std::mt19937& random);
};

// Plays animations on a character's animator: the object's own, or that of
// its nearest ancestor or descendant that has one.
class ModelAnimationUtils {
  public:
    static constexpr const char* ModelIdleAnimationName = "BaseLayer.Idle";

    static engine::Animator* FindAnimator(engine::GameObject* obj);
    // Clears every pending trigger of Oru's table, sets the id's trigger and
    // plays at normal speed. Nothing without an animator or a known id.
    static void Play(engine::GameObject* obj, int animId);
    static void Play(engine::Animator* animator, int animId);
    // Clears the triggers of these ids; ids without a trigger are skipped.
    static void ResetAnimations(engine::GameObject* obj, const std::vector<int>& ids);
    static void PauseAnimation(engine::GameObject* obj, int layer);
    static void ResumeAnimation(engine::GameObject* obj, int layer);
    // Pim: back to the neutral pose, the level for the level-up look when
    // not 0, then the animation.
    static void ChangePimState(engine::GameObject* obj, int animId, int level);
    static bool IsPlayingAnimation(engine::GameObject* obj, std::string_view name, int layer);
};

// Oru's idle gestures: every 33 seconds, while she stands idle, one of her
// gestures (or a fresh idle) is played at random; story animations are never
// cut short.
class ModelAnimationController : public engine::Component {
  public:
    static constexpr double PeerDelay = 33;

    std::string_view Kind() const override { return "ModelAnimationController"; }
    void Start() override;
    // Begins the loop again with another first wait.
    void StartDelayAnimation(double peerDelay);
    // Seeds the draw (tests).
    void Seed(uint32_t seed) { _random.seed(seed); }

  private:
    engine::Task DelayAnimation(double firstDelay);
    void PlayRandomGesture();

    engine::RoutineHandle _loop;
    std::mt19937 _random{engine::RandomSeeds::Next()};
};

}  // namespace oru
