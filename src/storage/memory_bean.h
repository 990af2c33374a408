#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/bean.h"

namespace oru {

// One memory card as the "Memory" table delivers it. The app only reads
// these rows; they come with the packaged database.
struct Memory : Bean {
    using Base = Bean;
    static constexpr std::string_view kClassName = "Memory";

    std::string _title;
    std::string _coverPath;  // picture resource path or download address
    std::string _textContent;
    std::string _audioPath;    // narration resource path or download address
    int32_t _amountChips = 0;  // the album draws 1 and 4

    static std::vector<BeanField<Memory>> OwnFields() {
        return {{"_title", &Memory::_title},
                {"_coverPath", &Memory::_coverPath},
                {"_textContent", &Memory::_textContent},
                {"_audioPath", &Memory::_audioPath},
                {"_amountChips", &Memory::_amountChips}};
    }
};

// One collected piece of a memory card.
struct Chip : Bean {
    using Base = Bean;
    static constexpr std::string_view kClassName = "Chip";

    int32_t _pos = 0;      // 0 .. the card's _amountChips - 1
    int64_t _groupId = 0;  // _id of the card

    static std::vector<BeanField<Chip>> OwnFields() {
        return {{"_pos", &Chip::_pos}, {"_groupId", &Chip::_groupId}};
    }
};

// The record form of a card, by field name.
inline void to_json(nlohmann::json& j, const Memory& memory) {
    j = nlohmann::json{{"_id", memory._id},
                       {"_title", memory._title},
                       {"_coverPath", memory._coverPath},
                       {"_textContent", memory._textContent},
                       {"_audioPath", memory._audioPath},
                       {"_amountChips", memory._amountChips}};
}

inline void to_json(nlohmann::json& j, const Chip& chip) {
    j = nlohmann::json{{"_id", chip._id}, {"_pos", chip._pos}, {"_groupId", chip._groupId}};
}

}  // namespace oru
