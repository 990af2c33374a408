#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analytics/business_report_data.h"

// The two parts of an ad report: the public line describing the device and
// the event, and the ad items that follow it as a JSON array.
namespace oru::business_report::bean {

// One ad item of a report.
class BuinessDataItem {
  public:
    std::string mPkgName;
    int32_t mSug = 0;
    int32_t mRes = 0;
    std::string mDes;
    int32_t mSeq = 0;
    std::string mPlacementId;
    std::string mRawJson;
    int32_t mDuration = 0;
    int32_t mPlaytime = 0;
    int32_t mEvent = 0;
    bool mIsVastVideo = false;

    // The item of a record: its package name with every "&" as "_" (the
    // report is a form line), its suggestion and source types and its
    // description; sequence -1.
    static BuinessDataItem FromRecord(const IBusinessRptData& record);
    static std::string CleanPackageName(std::string pkgName);

    // {"pkg":...,"sug":...,"res":...,"des":...} without spaces; "fbpos" and
    // "fbmeta" only when both are set, "seq" only above 0. An empty package
    // name is null.
    std::string toReportString() const;
};

// The public part of a report.
class BuinessPublicData {
  public:
    static constexpr const char* MIUI = "miui";
    static constexpr const char* TOVKA = "tovka";
    static constexpr const char* RF_GAME = "g";
    static constexpr int32_t MID = 3785;
    static constexpr int32_t MID_MOCK = 300;
    static constexpr int32_t PROTOCAL_VERSION = 26;

    static constexpr int32_t AC_VIEW = 50;
    static constexpr int32_t AC_DETAIL_VIEW = 51;
    static constexpr int32_t AC_CLICK = 60;
    static constexpr int32_t DETAIL_CLICK = 61;
    static constexpr int32_t AC_DETAIL_CLICK = 71;
    static constexpr int32_t AC_SUCCESS = 36;
    static constexpr int32_t AC_INSTALL = 38;
    static constexpr int32_t CANCEL_CLICK = 101;
    static constexpr int32_t VAST_PARSE_START = 110;
    static constexpr int32_t VAST_PARSE_END = 111;
    static constexpr int32_t AC_ACTIVE = 255;
    static constexpr int32_t AC_DEEPLINK = 256;
    static constexpr int32_t AC_LAND_PAGE = 257;
    static constexpr int32_t PKG_URL_AC_ACTIVE = 258;

    std::string mPos;
    std::string mFbpos;
    int32_t mMid = MID;
    int32_t mAc = 0;
    std::string mAid;
    std::string mGAid;
    std::string mLan;
    std::string mExt;
    int32_t mQXSVerCode = 0;
    std::optional<std::string> mRf;
    int32_t mGgp = -1;
    std::string mMcc;
    std::string mMnc;
    std::string mPl = "2";
    int32_t mChannelid = 0;
    int32_t mLp = 0;
    bool mIsMiuiShop = false;
    std::vector<std::pair<std::string, std::string>> mReportParam;
    int32_t mRequestVersion = PROTOCAL_VERSION;
    uint8_t mAdClick = 0;
    // The device's IMEI when the report was built; empty when unknown.
    std::string mImei;
    // Kept, not sent.
    int32_t mDuration = 0;
    int32_t mPlaytime = 0;
    int32_t mEvent = 0;
    bool mIsVastVideo = false;

    // The public data of a record with the device's values: placement ids,
    // action code and mid as given, the rest from the device layer.
    static BuinessPublicData ForRecord(const IBusinessRptData& record, int32_t action, int32_t mid);

    // key=value pairs joined by "&", values as they are, in the report's
    // order; "ad_click" only for a click.
    std::string toReportString() const;

    // The mobile country and network codes are read once per process.
    static void ResetDeviceCacheForTests();
};

}  // namespace oru::business_report::bean
