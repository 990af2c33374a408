/*
 * Brings the server's extra resource packs onto the disk in three stages. Check() fetches the list
 * and marks the packs whose MD5 is not in the saved configuration; Download() starts one transfer
 * per distinct MD5; each finished transfer is verified and unpacked by the DeployRun that the
 * transfers share. Only when no needed pack is left undeployed is the configuration rewritten and
 * the outcome reported. Callbacks reach the checker through a weak pointer to Shared, so a
 * transfer that outlives the checker can still deploy its pack but reports to no one.
 */
#include "net/extras_resource_checker.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

#include "business/logic/business_sdk.h"
#include "business/logic/request_server.h"
#include "engine/resources.h"
#include "net/http_common_params.h"
#include "net/net_manager.h"
#include "net/zip_helper.h"
#include "platform/klog.h"

namespace oru {

namespace {

namespace fs = std::filesystem;

using Status = ExtrasResourceChecker::Status;

constexpr KLog::Tag kTag{ExtrasResourceChecker::Tag};

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

// The character passes as unsigned char because std::tolower is undefined for negative values,
// which a plain char above 0x7F may be.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The answer as the log shows it: its record in JSON.
std::string AnswerText(const ResListBean& answer) {
    // Starting from an explicit array makes an empty list print as [] and not as null.
    nlohmann::json list = nlohmann::json::array();
    for (const ResBean& pack : answer.list) {
        list.push_back(pack);
    }
    // By default dump() throws on text that is not valid UTF-8; the replace handler puts a
    // substitute character there, so a malformed name cannot break off the check for the sake of a
    // log line.
    return nlohmann::json{{"ret", answer.ret}, {"msg", answer.msg}, {"list", list}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The MD5s of the packs deployed so far; none when the file is absent.
std::vector<std::string> ReadSavedConfig() {
    std::ifstream in(ExtrasResourceChecker::SavedConfigPath(), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Takes files with either line ending and skips blank lines: "ab\r\n\r\ncd" gives "ab" and
        // "cd".
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Written beside and renamed over: a kill while writing leaves the old list,
// never a part of the new one that would count packs as deployed.
bool WriteSavedConfig(const std::vector<ResBean>& list) {
    const fs::path path = ExtrasResourceChecker::SavedConfigPath();
    std::error_code error;
    // The error is not looked at here: without the folder the stream below fails to open, and the
    // test after the flush catches that.
    fs::create_directories(path.parent_path(), error);
    fs::path part = path;
    part += ".part";
    {
        // The inner scope closes the stream before the rename, so the file is complete under its
        // temporary name first.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        for (const ResBean& pack : list) {
            out << pack.md5 << '\n';
        }
        // Pushes buffered bytes out now, so that a full disk, for example, shows in the stream
        // state before the old list is replaced.
        out.flush();
        if (!out) {
            fs::remove(part, error);
            return false;
        }
    }
    fs::rename(part, path, error);
    if (error) {
        fs::remove(part, error);
        return false;
    }
    return true;
}

// Lower-case hexadecimal MD5 of the file's bytes; empty when it cannot be read.
std::string FileMd5(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
        return {};
    }
    std::array<char, 64 * 1024> buffer;
    // Reads in blocks of 64 KiB. The last, short read sets the fail state yet still delivers
    // bytes, so gcount() decides what is hashed: a file of 70000 bytes gives 65536, then 4464.
    while (in) {
        in.read(buffer.data(), buffer.size());
        const std::streamsize got = in.gcount();
        if (got > 0 &&
            EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got)) != 1) {
            return {};
        }
    }
    // The loop ends on a read error as well as at the end of the file; only bad() tells them
    // apart, and a partial digest must not be returned.
    if (in.bad()) {
        return {};
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
        return {};
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xAF gives 'a' (10), then 'f' (15). The 16 bytes of an MD5
        // become 32 digits.
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0xF];
    }
    return hex;
}

}  // namespace

// The state that late callbacks may ask for. The checker holds the lasting reference and callbacks
// hold weak ones, so a failed lock means that the checker is gone.
struct ExtrasResourceChecker::Shared {
    OnCallback callback;

    void Report(Status status) const {
        if (callback) {
            callback(status);
        }
    }
};

namespace {

// One round of downloads for the list of one check.
struct DeployRun {
    // Transfers refer to their pack by index, so the list must not be reordered or resized once
    // they have started.
    std::vector<ResBean> list;
    // To the checker's callback, while the checker lives.
    std::function<void(Status)> report;
    // Limits a round to one report, also when that report is an error.
    bool reported = false;

    // Unpacks the downloaded pack when its bytes are the listed ones, and
    // marks every listed pack of that MD5 deployed.
    void Deploy(const ResBean& pack, const std::string& path) {
        // An unreadable file gives an empty text, which cannot equal a listed MD5, as Download()
        // lets only 32-digit ones through. The listed one is lowered because FileMd5() writes
        // lower case.
        const std::string actual = FileMd5(path);
        if (actual != Lower(pack.md5)) {
            KLog::Warning(kTag,
                          "{0} DownloadRes: {1} has the MD5 {2}, not the listed {3}; not deployed",
                          ExtrasResourceChecker::Tag, path,
                          actual.empty() ? "(unreadable)" : actual, pack.md5);
            // Of the announced length, it would be taken as downloaded next time.
            std::error_code error;
            fs::remove(path, error);
            return;
        }
        const std::string dir = ExtrasResourceChecker::AssetBundleDir();
        std::error_code error;
        fs::create_directories(dir, error);
        // If unpacking fails, the archive stays in place. The next round can then find it at its
        // announced length, skip the transfer and try to unpack it again.
        if (auto unpacked = ZipHelper::Get()->UnZip(path, dir + "/"); !unpacked) {
            KLog::Warning(kTag, "{0} DownloadRes: {1} is not deployed: {2}",
                          ExtrasResourceChecker::Tag, path, unpacked.error().message);
            return;
        }
        for (ResBean& listed : list) {
            if (listed.md5 == pack.md5) {
                listed.HadDeployed = true;
            }
        }
    }

    // Runs once for each transfer that ends, failed ones included, in whatever order they end.
    void Finished(size_t index, bool success, const std::string& path) {
        KLog::Info(kTag, "{0} DownloadRes:{1}, s:{2}, {3}", ExtrasResourceChecker::Tag,
                   BoolText(success), path, list[index].ToString());
        if (success) {
            Deploy(list[index], path);
        }
        // Packs that needed no update count as done. With A and B needed and C not, the end of A
        // still finds B open and returns; the end of B lets the round finish.
        const bool allDeployed = std::all_of(list.begin(), list.end(), [](const ResBean& pack) {
            return !pack.NeedUpdate || pack.HadDeployed;
        });
        if (!allDeployed || reported) {
            return;
        }
        reported = true;
        // The whole list is written, not just the new packs, because the file is replaced: leaving
        // out a pack deployed earlier would have it fetched again. MD5s the server no longer lists
        // drop out.
        if (!WriteSavedConfig(list)) {
            KLog::Warning(kTag, "{0} cannot write {1}", ExtrasResourceChecker::Tag,
                          ExtrasResourceChecker::SavedConfigPath());
            report(Status::Error);
            return;
        }
        KLog::Info(kTag, "所有资源都完成部署");
        report(Status::AllDone);
    }
};

}  // namespace

std::string ExtrasResourceChecker::ExtraDir() {
    return (engine::Resources::Instance().DataDir() / "extras").string();
}

std::string ExtrasResourceChecker::SavedConfigPath() {
    return ExtraDir() + "/config";
}

std::string ExtrasResourceChecker::AssetBundleDir() {
    return ExtraDir() + "/abs";
}

std::string ExtrasResourceChecker::ZipDir() {
    return ExtraDir() + "/zip_tmp";
}

ExtrasResourceChecker::ExtrasResourceChecker() : _shared(std::make_shared<Shared>()) {}

ExtrasResourceChecker::~ExtrasResourceChecker() = default;

void ExtrasResourceChecker::SetOnCallback(OnCallback callback) {
    _shared->callback = std::move(callback);
}

// Accepts upper and lower case. The length test keeps out the empty text, for which all_of alone
// is true.
bool ExtrasResourceChecker::IsMd5(const std::string& text) {
    return text.size() == 32 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// The callback gets false and no list when the request fails, true and no list when nothing needs
// an update, and otherwise true with the whole list, in which NeedUpdate marks the packs to fetch.
// The request's handler holds only the callback, not the checker, so a callback that uses the
// checker must first find out whether it still exists.
void ExtrasResourceChecker::Check(OnChecked callback) {
    RequestServerHelper::PostRequest<ResListBean>(
        NetworkImp::TYPE_REQUEST_BUSINESS, HttpUrlConstant::Url(HttpUrlConstant::ResList),
        HttpCommonParams::CreateCommonParams(),
        [callback = std::move(callback)](std::optional<ResListBean> answer) {
            auto done = [&](bool success, std::optional<std::vector<ResBean>> list) {
                if (callback) {
                    callback(success, std::move(list));
                }
            };
            if (answer && answer->ret == 0 && answer->hasList) {
                KLog::Info(kTag, "{0} FetchExtraResources:{1}", Tag, AnswerText(*answer));
            }
            if (!answer || answer->ret != 0) {
                KLog::Warning(kTag, "{0} 获取额外资源 请求失败", Tag);
                done(false, std::nullopt);
                return;
            }
            if (!answer->HasRes()) {
                KLog::Info(kTag, "{0} 不需要更新资源", Tag);
                done(true, std::nullopt);
                return;
            }
            std::vector<ResBean> list = std::move(answer->list);
            const std::vector<std::string> saved = ReadSavedConfig();
            if (saved.empty()) {
                KLog::Info(kTag, "{0} FlagWhichNeedUpdate：本地没有下载过资源", Tag);
            }
            // With "a" saved and "a", "b" listed, only "b" is marked, and that one mark is enough
            // to hand on both entries.
            const std::set<std::string> deployed(saved.begin(), saved.end());
            bool any = false;
            for (ResBean& pack : list) {
                // The local marks are ours, whatever the answer carried.
                pack.HadDeployed = false;
                pack.LocalPath.clear();
                pack.NeedUpdate = !deployed.contains(pack.md5);
                any = any || pack.NeedUpdate;
            }
            if (any) {
                done(true, std::move(list));
            } else {
                done(true, std::nullopt);
            }
        });
}

void ExtrasResourceChecker::AutoCheck() {
    std::weak_ptr<Shared> owner = _shared;
    Check([this, owner](bool success, std::optional<std::vector<ResBean>> list) {
        // Must come before any use of this, which may be gone by the time the answer arrives. The
        // local pointer also keeps Shared in being while the callback runs.
        auto shared = owner.lock();
        if (!shared) {
            return;
        }
        if (!success) {
            KLog::Warning(kTag, "网络请求失败");
            shared->Report(Status::Error);
        } else if (!list) {
            KLog::Info(kTag, "不需要更新");
            shared->Report(Status::NotNeedUpdate);
        } else {
            KLog::Info(kTag, "需要更新");
            Download(std::move(*list));
        }
    });
}

// Skips packs that need nothing, have no valid MD5 or repeat one already started. A needed pack
// without a valid MD5 stays undeployed, so its round does not reach AllDone.
void ExtrasResourceChecker::Download(std::vector<ResBean> list) {
    auto run = std::make_shared<DeployRun>();
    run->list = std::move(list);
    // A weak pointer, so that a running transfer does not keep the checker's callback in being.
    run->report = [owner = std::weak_ptr<Shared>(_shared)](Status status) {
        if (auto shared = owner.lock()) {
            shared->Report(status);
        }
    };
    std::set<std::string> started;
    for (size_t i = 0; i < run->list.size(); ++i) {
        const ResBean& pack = run->list[i];
        if (!pack.NeedUpdate) {
            continue;
        }
        KLog::Info(kTag, "{0} DownloadRes======", Tag);
        // The MD5 names the file: anything but hex digits could lead the
        // path out of the folder.
        if (!IsMd5(pack.md5)) {
            KLog::Warning(kTag, "{0} DownloadRes: \"{1}\" is no MD5; {2} is not downloaded", Tag,
                          pack.md5, pack.name);
            continue;
        }
        // Two entries of one MD5 are one pack: one download deploys both.
        if (!started.insert(pack.md5).second) {
            continue;
        }
        const std::string path = ZipDir() + "/" + pack.md5 + ".zip";
        // Each transfer holds the run, which therefore lives until the last of them lets go. An
        // empty link starts no transfer and brings no call to Finished(), so that pack stays open.
        NetManager::Instance().DownloadFile(
            pack.link, path,
            [run, i](bool success, const std::string& where) { run->Finished(i, success, where); });
    }
}

}  // namespace oru
