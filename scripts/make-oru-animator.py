#!/usr/bin/env python3
"""Writes assets/Animators/Oru.json: Oru's idle loop and one short gesture
per animation trigger, each a few keys on the rig's parameters and the
model's own transform. Run again after changing a gesture below."""
import json
import os

# name: (length in seconds, {property: [[time, value], ...]})
GESTURES = {
    "rubbing_eyes": (1.6, {"param:ParamEyeOpen": [[0, 1], [0.2, 0], [1.3, 0], [1.6, 1]],
                           "param:ParamAngleY": [[0, 0], [0.4, -8], [1.2, -8], [1.6, 0]]}),
    "shake_right": (1.0, {"rotation": [[0, 0], [0.25, -4], [0.6, -4], [1.0, 0]],
                          "param:ParamAngleX": [[0, 0], [0.3, 20], [0.7, 20], [1.0, 0]]}),
    "shake_left": (1.0, {"rotation": [[0, 0], [0.25, 4], [0.6, 4], [1.0, 0]],
                         "param:ParamAngleX": [[0, 0], [0.3, -20], [0.7, -20], [1.0, 0]]}),
    "happy": (1.2, {"position.y": [[0, 0], [0.2, 24], [0.4, 0], [0.6, 18], [0.8, 0]],
                    "param:ParamMouthForm": [[0, 0], [0.15, 1], [1.0, 1], [1.2, 0]],
                    "param:ParamMouthOpenY": [[0, 0], [0.2, 0.6], [0.9, 0.6], [1.2, 0]]}),
    "hold_arms": (1.6, {"param:ParamBrowY": [[0, 0], [0.3, -0.8], [1.3, -0.8], [1.6, 0]],
                        "param:ParamAngleY": [[0, 0], [0.3, 6], [1.3, 6], [1.6, 0]],
                        "rotation": [[0, 0], [0.3, 2], [1.3, 2], [1.6, 0]]}),
    "yawn": (2.0, {"param:ParamMouthOpenY": [[0, 0], [0.5, 1], [1.4, 1], [2.0, 0]],
                   "param:ParamEyeOpen": [[0, 1], [0.5, 0.2], [1.5, 0.2], [2.0, 1]],
                   "param:ParamAngleY": [[0, 0], [0.5, 10], [1.5, 10], [2.0, 0]]}),
    "touch_head": (1.4, {"param:ParamAngleY": [[0, 0], [0.3, -10], [1.1, -10], [1.4, 0]],
                         "param:ParamEyeOpen": [[0, 1], [0.3, 0.3], [1.1, 0.3], [1.4, 1]],
                         "param:ParamCheek": [[0, 0], [0.3, 0.7], [1.1, 0.7], [1.4, 0]]}),
    "shy": (1.6, {"param:ParamCheek": [[0, 0], [0.3, 1], [1.3, 1], [1.6, 0]],
                  "param:ParamAngleX": [[0, 0], [0.3, -14], [1.3, -14], [1.6, 0]],
                  "param:ParamEyeBallY": [[0, 0], [0.3, -0.8], [1.3, -0.8], [1.6, 0]]}),
    "love": (1.6, {"param:ParamCheek": [[0, 0], [0.2, 1], [1.4, 1], [1.6, 0]],
                   "param:ParamMouthForm": [[0, 0], [0.2, 1], [1.4, 1], [1.6, 0]],
                   "scale.x": [[0, 1], [0.3, 1.03], [0.6, 1], [0.9, 1.03], [1.2, 1]],
                   "scale.y": [[0, 1], [0.3, 1.03], [0.6, 1], [0.9, 1.03], [1.2, 1]]}),
    "liaomei": (1.4, {"param:ParamHair": [[0, 0], [0.4, 1], [1.0, 1], [1.4, 0]],
                      "param:ParamAngleX": [[0, 0], [0.4, 10], [1.0, 10], [1.4, 0]],
                      "param:ParamMouthForm": [[0, 0], [0.4, 0.6], [1.4, 0]]}),
    "scratching_head": (1.6, {"param:ParamAngleX": [[0, 0], [0.3, 8], [0.6, 4], [0.9, 8],
                                                     [1.2, 4], [1.6, 0]],
                              "param:ParamBrowY": [[0, 0], [0.3, 0.6], [1.3, 0.6], [1.6, 0]]}),
    "think": (2.0, {"param:ParamEyeBallX": [[0, 0], [0.4, 0.8], [1.6, 0.8], [2.0, 0]],
                    "param:ParamEyeBallY": [[0, 0], [0.4, 0.8], [1.6, 0.8], [2.0, 0]],
                    "param:ParamAngleX": [[0, 0], [0.4, 12], [1.6, 12], [2.0, 0]]}),
    "feel_awkward": (1.4, {"param:ParamMouthForm": [[0, 0], [0.3, -0.6], [1.1, -0.6], [1.4, 0]],
                           "param:ParamBrowY": [[0, 0], [0.3, -0.5], [1.1, -0.5], [1.4, 0]],
                           "position.x": [[0, 0], [0.3, -10], [1.1, -10], [1.4, 0]]}),
    "dizziness": (2.4, {"rotation": [[0, 0], [0.3, 6], [0.6, -6], [0.9, 6], [1.2, -6],
                                     [1.5, 6], [1.8, -6], [2.4, 0]],
                        "param:ParamEyeOpen": [[0, 1], [0.3, 0.4], [2.0, 0.4], [2.4, 1]]}),
}
TRIGGERS = ["idle", "rubbing_eyes", "shake_right", "shake_left", "happy", "hold_arms", "yawn",
            "touch_head", "shy", "love", "liaomei", "scratching_head", "think", "feel_awkward",
            "dizziness"]


def clip(length, curves, loop=False):
    return {"length": length, "loop": loop,
            "curves": [{"path": "", "property": prop, "keys": keys}
                       for prop, keys in curves.items()]}


def main():
    clips = {"Idle": clip(4.0, {"param:ParamBreath": [[0, 0], [2, 1], [4, 0]],
                                "param:ParamAngleX": [[0, 0], [2, 3], [4, 0]],
                                "param:ParamEyeOpen": [[0, 1], [3.7, 1], [3.75, 0],
                                                       [3.85, 0], [3.9, 1], [4, 1]]},
                          loop=True)}
    states = [{"name": "Idle", "clip": "Idle"}]
    transitions = [{"from": "Any", "to": "Idle", "canTransitionToSelf": False,
                    "conditions": [{"param": "idle", "mode": "if"}], "duration": 0.2}]
    for name in TRIGGERS[1:]:
        length, curves = GESTURES[name]
        clips[name] = clip(length, curves)
        states.append({"name": name, "clip": name})
        transitions.append({"from": "Any", "to": name, "canTransitionToSelf": True,
                            "conditions": [{"param": name, "mode": "if"}], "duration": 0.15})
        transitions.append({"from": name, "to": "Idle", "hasExitTime": True, "exitTime": 1,
                            "duration": 0.25})
    controller = {
        "parameters": [{"name": n, "type": "trigger"} for n in TRIGGERS],
        "clips": clips,
        "layers": [{"name": "BaseLayer", "weight": 1, "default": "Idle",
                    "states": states, "transitions": transitions}],
    }
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "assets", "Animators", "Oru.json")
    with open(out, "w", encoding="utf-8") as f:
        json.dump(controller, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
