/*
 * Keeps an ad record's extra values as JSON text that is parsed afresh on each read and rewritten
 * on each write, and resets the record around them.
 */
#include "analytics/business_report_data.h"

namespace oru::business_report::bean {

namespace {
nlohmann::json ReadCommon(const std::string& text) {
    if (text.empty()) {
        return nlohmann::json::object();
    }
    auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    return value.is_object() ? value : nlohmann::json::object();
}
}  // namespace

void BusinessReportData::clear() {
    // Both strings are moved out first, since assigning a fresh object overwrites every field.
    const std::string common = std::move(mCommonJson);
    const std::string fbpos = std::move(mFbpos);
    *this = BusinessReportData();
    mCommonJson = common;
    mFbpos = fbpos;
}

void BusinessReportData::setCommon(const std::string& objKey, const nlohmann::json& objValue) {
    nlohmann::json common = ReadCommon(mCommonJson);
    common[objKey] = objValue;
    // The replace handler turns bytes that are not valid UTF-8 into U+FFFD, where the default one
    // would throw.
    mCommonJson = common.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<nlohmann::json> BusinessReportData::getCommon(const std::string& objKey) const {
    if (mCommonJson.empty()) {
        return std::nullopt;
    }
    const auto common = nlohmann::json::parse(mCommonJson, nullptr, /*allow_exceptions=*/false);
    if (!common.is_object()) {
        return std::nullopt;
    }
    auto it = common.find(objKey);
    if (it == common.end()) {
        return std::nullopt;
    }
    return *it;
}

}  // namespace oru::business_report::bean
