/*
 * Holds the facts of one ad event behind an abstract interface, so the reporter depends on the
 * interface and not on how the values are stored. Known values sit in plain fields, while
 * open-ended extras live together in one JSON string reached by key. A caller fills a record and
 * passes it to the reporter, which reads it to build a report and to choose the outside addresses
 * to call. clear() readies the same object for another event, keeping two of its strings.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// What the ad module knows about one ad event, handed to the ad reports.
namespace oru::business_report::bean {

// The string getters return references. In BusinessReportData these point into the record itself,
// so a later setter or clear() changes the text seen through them, and they must not outlive the
// record.
class IBusinessRptData {
  public:
    virtual ~IBusinessRptData() = default;

    virtual void setPosId(const std::string& posId) = 0;
    virtual const std::string& getPosId() const = 0;
    virtual void setAdDes(const std::string& des) = 0;
    virtual const std::string& getAdDes() const = 0;
    virtual void setRptPkgName(const std::string& pkgName) = 0;
    virtual const std::string& getRptPkgName() const = 0;
    virtual void setRptRf(const std::string& rf) = 0;
    virtual const std::string& getRptRf() const = 0;
    virtual void setRptSugType(int32_t sugType) = 0;
    virtual int32_t getRptSugType() const = 0;
    virtual void setRptResType(int32_t resType) = 0;
    virtual int32_t getRptResType() const = 0;
    // JSON lists of outside tracking addresses: [{"url": ...}, ...].
    virtual void setThirdImpUrl(const std::string& urls) = 0;
    virtual const std::string& getThirdImpUrl() const = 0;
    virtual void setThirdClickUrl(const std::string& urls) = 0;
    virtual const std::string& getThirdClickUrl() const = 0;
    virtual void setRequestVersion(int32_t version) = 0;
    virtual int32_t getRequestVersion() const = 0;
    virtual void setNeedShowRpt(bool need) = 0;
    virtual bool isNeedShowRpt() const = 0;
    virtual void setNeedClickRpt(bool need) = 0;
    virtual bool isNeedClickRpt() const = 0;
    virtual void setFbpos(const std::string& fbpos) = 0;
    virtual const std::string& getFbpos() const = 0;
    virtual void setClickReported(int32_t reported) = 0;
    virtual bool isClickReported() const = 0;

    // Back to the defaults, except the common values and the placement id.
    virtual void clear() = 0;
    // Merges one value into the common values (a JSON object), writing the
    // whole object anew; unreadable common values start afresh.
    virtual void setCommon(const std::string& objKey, const nlohmann::json& objValue) = 0;
    // The common value under objKey; none when absent or unreadable.
    virtual std::optional<nlohmann::json> getCommon(const std::string& objKey) const = 0;
    virtual const std::string& getCommonJson() const = 0;
};

// Plain fields without locking: a record that one thread fills while another reports it needs
// synchronisation from outside.
class BusinessReportData : public IBusinessRptData {
  public:
    // Stands until setRequestVersion is called, and clear() brings it back. The report builders
    // copy the current value into the public data.
    static constexpr int32_t DEFAULT_REQUEST_VERSION = 26;

    void setPosId(const std::string& posId) override { mPosId = posId; }
    const std::string& getPosId() const override { return mPosId; }
    void setAdDes(const std::string& des) override { mAdDesc = des; }
    const std::string& getAdDes() const override { return mAdDesc; }
    void setRptPkgName(const std::string& pkgName) override { mRptPkgName = pkgName; }
    const std::string& getRptPkgName() const override { return mRptPkgName; }
    void setRptRf(const std::string& rf) override { mRptRf = rf; }
    const std::string& getRptRf() const override { return mRptRf; }
    void setRptSugType(int32_t sugType) override { mRptSugType = sugType; }
    int32_t getRptSugType() const override { return mRptSugType; }
    void setRptResType(int32_t resType) override { mRptResType = resType; }
    int32_t getRptResType() const override { return mRptResType; }
    void setThirdImpUrl(const std::string& urls) override { mRptThirdImpUrl = urls; }
    const std::string& getThirdImpUrl() const override { return mRptThirdImpUrl; }
    void setThirdClickUrl(const std::string& urls) override { mRptThirdClickUrl = urls; }
    const std::string& getThirdClickUrl() const override { return mRptThirdClickUrl; }
    void setRequestVersion(int32_t version) override { mRequestVersion = version; }
    int32_t getRequestVersion() const override { return mRequestVersion; }
    void setNeedShowRpt(bool need) override { mNeedRptShow = need; }
    bool isNeedShowRpt() const override { return mNeedRptShow; }
    void setNeedClickRpt(bool need) override { mNeedRptClick = need; }
    bool isNeedClickRpt() const override { return mNeedRptClick; }
    void setFbpos(const std::string& fbpos) override { mFbpos = fbpos; }
    const std::string& getFbpos() const override { return mFbpos; }
    void setClickReported(int32_t reported) override { mClickReported = reported; }
    // The setter takes a number but the answer is a bool: 0 means not reported, and any other
    // value, such as 2 or -1, reads as reported.
    bool isClickReported() const override { return mClickReported != 0; }

    void clear() override;
    void setCommon(const std::string& objKey, const nlohmann::json& objValue) override;
    std::optional<nlohmann::json> getCommon(const std::string& objKey) const override;
    const std::string& getCommonJson() const override { return mCommonJson; }

  private:
    std::string mPosId;
    std::string mAdDesc;
    std::string mRptPkgName;
    std::string mRptRf;
    int32_t mRptSugType = 0;
    int32_t mRptResType = 0;
    std::string mRptThirdImpUrl;
    std::string mRptThirdClickUrl;
    int32_t mRequestVersion = DEFAULT_REQUEST_VERSION;
    // Both flags start as true, so a new or cleared record counts as wanting its reports. This
    // class only stores them.
    bool mNeedRptShow = true;
    bool mNeedRptClick = true;
    // Empty until the first setCommon, and getCommon treats that as holding no values. Setting
    // "lp" to 3 on an empty string stores {"lp":3}.
    std::string mCommonJson;
    // Survives clear(), unlike mPosId, which goes back to empty.
    std::string mFbpos;
    int32_t mClickReported = 0;
};

}  // namespace oru::business_report::bean
