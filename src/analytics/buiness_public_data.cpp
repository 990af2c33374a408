/*
 * Turns an ad record into the two texts a report is made of. ForRecord combines the record with
 * the device's values and FromRecord takes the ad's own fields; each then writes itself out with
 * toReportString. The public part is a line of unescaped key=value pairs and an item is a JSON
 * object, so escaping for the form is left to whoever sends them.
 */
#include "analytics/buiness_public_data.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "business/utils/device_utils.h"

namespace oru::business_report::bean {

namespace {

// Quotes and escapes the text as a JSON string but leaves non-ASCII characters as UTF-8. Invalid
// UTF-8 is replaced; by default dump would throw on it.
std::string JsonText(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct MobileCodes {
    std::string mcc;
    std::string mnc;
};

std::mutex codesMutex;
std::optional<MobileCodes> codes;

// Reads both codes on the first call and returns a copy made under the lock. Whatever that call
// got is kept, empty values included, until the cache is reset.
MobileCodes DeviceCodes() {
    std::lock_guard lock(codesMutex);
    if (!codes) {
        codes = MobileCodes{DeviceUtils::GetMCC(), DeviceUtils::GetMNC()};
    }
    return *codes;
}

}  // namespace

std::string BuinessDataItem::CleanPackageName(std::string pkgName) {
    for (char& c : pkgName) {
        // In the report line "&" separates pairs, so "a&b" becomes "a_b".
        if (c == '&') {
            c = '_';
        }
    }
    return pkgName;
}

BuinessDataItem BuinessDataItem::FromRecord(const IBusinessRptData& record) {
    BuinessDataItem item;
    item.mPkgName = CleanPackageName(record.getRptPkgName());
    item.mSug = record.getRptSugType();
    item.mRes = record.getRptResType();
    item.mDes = record.getAdDes();
    item.mSeq = -1;
    return item;
}

std::string BuinessDataItem::toReportString() const {
    std::string text = "{\"pkg\":";
    text += mPkgName.empty() ? "null" : JsonText(mPkgName);
    text += ",\"sug\":" + std::to_string(mSug);
    text += ",\"res\":" + std::to_string(mRes);
    text += ",\"des\":" + JsonText(mDes);
    if (!mPlacementId.empty() && !mRawJson.empty()) {
        text += ",\"fbpos\":" + JsonText(mPlacementId);
        text += ",\"fbmeta\":" + JsonText(mRawJson);
    }
    // Leaves out both the -1 that FromRecord sets and the default 0.
    if (mSeq > 0) {
        text += ",\"seq\":" + std::to_string(mSeq);
    }
    text += "}";
    return text;
}

BuinessPublicData BuinessPublicData::ForRecord(const IBusinessRptData& record, int32_t action,
                                               int32_t mid) {
    BuinessPublicData data;
    data.mPos = record.getPosId();
    data.mFbpos = record.getFbpos();
    data.mMid = mid;
    data.mAc = action;
    data.mAid = DeviceUtils::GetDeviceId();
    data.mLan = DeviceUtils::GetLanguage() + "_" + DeviceUtils::GetCountry();
    data.mQXSVerCode = DeviceUtils::GetVersionCode();
    const MobileCodes mobile = DeviceCodes();
    data.mMcc = mobile.mcc;
    data.mMnc = mobile.mnc;
    data.mChannelid = DeviceUtils::GetChannelId();
    data.mAdClick = record.isClickReported() ? 1 : 0;
    data.mImei = DeviceUtils::GetIMEI();
    return data;
}

std::string BuinessPublicData::toReportString() const {
    std::string text;
    // Puts the separator before each pair except the first, so a line begins like v=26&ac=60&pos=
    // with no "&" at either end.
    auto add = [&text](const char* key, const std::string& value) {
        if (!text.empty()) {
            text.push_back('&');
        }
        text += key;
        text.push_back('=');
        text += value;
    };
    add("v", std::to_string(mRequestVersion));
    add("ac", std::to_string(mAc));
    add("pos", mPos);
    add("fbpos", mFbpos);
    add("mid", std::to_string(mMid));
    add("lan", mLan);
    add("ext", mExt);
    add("qxver", std::to_string(mQXSVerCode));
    // Tests whether a value was set, not whether it has text: an empty string is sent as "rf=", an
    // unset one not at all.
    if (mRf) {
        add("rf", *mRf);
    }
    if (mGgp != -1) {
        add("g_pg", std::to_string(mGgp));
    }
    add("mcc", mMcc);
    add("mnc", mMnc);
    add("pl", mPl);
    add("channelid", std::to_string(mChannelid));
    add("lp", std::to_string(mLp));
    if (!mGAid.empty()) {
        add("gaid", mGAid);
    }
    add("aid", mAid);
    add("apk_iid", "0");
    add("imei1", mImei);
    add("download_type", mIsMiuiShop ? MIUI : TOVKA);
    // Extra pairs follow the fixed ones in the order they were added; a repeated key is sent
    // twice.
    for (const auto& [key, value] : mReportParam) {
        add(key.c_str(), value);
    }
    if (mAc == AC_CLICK) {
        add("ad_click", std::to_string(static_cast<int>(mAdClick)));
    }
    return text;
}

void BuinessPublicData::ResetDeviceCacheForTests() {
    std::lock_guard lock(codesMutex);
    codes.reset();
}

}  // namespace oru::business_report::bean
