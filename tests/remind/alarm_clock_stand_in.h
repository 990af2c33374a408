#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/bridge.h"
#include "remind/remind_manager.h"

namespace oru {

// An alarm clock of the test's, reached through the bridge as the phone's
// is. It notes every call as "method arg arg...", answers saves with
// `answer`, keeps an alarm it said it saved and hands back `stored` as the
// saved alarm.
class AlarmClockStandIn : public engine::MethodTable {
  public:
    AlarmClockStandIn() {
        for (const char* method :
             {"createRemind", "updateRemind", "deleteRemind", "createAlarmClock"}) {
            Def(method, [this, method](const engine::JArgs& args) -> engine::JValue {
                std::string line = method;
                for (const auto& a : args) {
                    line += " " + engine::JAs<std::string>(a);
                }
                calls.push_back(line);
                if (std::string(method) == "deleteRemind") {
                    return {};
                }
                if (std::string(method) == "createAlarmClock" && !args.empty()) {
                    // Kept as the phone's is, when it says it kept it.
                    alarmSaves.push_back(engine::JAs<std::string>(args[0]));
                    if (answer) {
                        stored = alarmSaves.back();
                    }
                }
                return answer;
            });
        }
        Def("getAlarmClockSetting", [this](const engine::JArgs&) { return stored; });
    }

    // Defines the class; "getInstance" gives the stand-in while `reachable`
    // holds, else null, as when the alarm clock cannot be had.
    static std::shared_ptr<AlarmClockStandIn> Define(const bool& reachable) {
        auto standIn = std::make_shared<AlarmClockStandIn>();
        engine::Bridge::Instance()
            .Define(AlarmClockService::CLASS_NAME)
            .StaticMethod("getInstance", [standIn, &reachable](const engine::JArgs&) {
                return reachable ? engine::JValue(std::make_shared<engine::JObject>(
                                       AlarmClockService::CLASS_NAME, standIn))
                                 : engine::JValue(std::shared_ptr<engine::JObject>());
            });
        return standIn;
    }

    std::vector<std::string> calls;
    // The alarm records of every createAlarmClock, kept or not.
    std::vector<std::string> alarmSaves;
    bool answer = true;
    engine::JValue stored;
};

}  // namespace oru
