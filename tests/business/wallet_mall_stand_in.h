/*
 * Runs two loopback HTTP servers that share one in-memory record of orders, payments and requests
 * seen. A request to an encrypted route is decrypted, logged, answered from a reply the test has
 * set or else from built-in behaviour, and encrypted again. A purchase moves through three calls:
 * the order call issues a prepay id, the confirm call marks its order paid, and the verify call
 * then succeeds. Handlers run on server threads while tests read and set state, so one mutex
 * guards everything that changes.
 */
#pragma once

#include <httplib.h>
#include <openssl/evp.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto.h"
#include "loopback_server.h"

// The mall and the wallet as the business package meets them on the wire:
// the "Appid" header, bodies encrypted as request types 2 and 3, answers in
// the {"ret", "msg", "data"} envelope with "data" encrypted the same way.
// It decodes with the services' own crypto, not the app's, so a fault
// shared by the app's encoder and decoder still shows. Two servers, so a
// request sent to the wrong host is not answered.
class WalletMallStandIn {
  public:
    struct Seen {
        std::string host;  // "mall" or "wallet"
        std::string path, appid, contentType;
        // The decrypted body; empty when it did not decrypt.
        std::string clear;
    };
    // An answer: the envelope's members and the clear text of its data;
    // `rawData` replaces the encrypted data when set; `status` other than
    // 200 answers only that.
    struct Reply {
        int ret = 0;
        std::string msg = "ok";
        std::optional<std::string> clearData;
        std::optional<std::string> rawData;
        int status = 200;

        // Only the code changes: `msg` stays "ok" even for a nonzero `ret`, and the envelope
        // carries no "data" member.
        static Reply Ret(int ret) {
            Reply r;
            r.ret = ret;
            return r;
        }
        static Reply Data(std::string clear) {
            Reply r;
            r.clearData = std::move(clear);
            return r;
        }
        // The string goes into "data" exactly as given, without encryption, so a test can send
        // data that the app cannot decrypt or parse.
        static Reply Raw(std::string data) {
            Reply r;
            r.rawData = std::move(data);
            return r;
        }
        static Reply Status(int status) {
            Reply r;
            r.status = status;
            return r;
        }
    };

    WalletMallStandIn(std::string clientId, std::string appSecret, std::string walletSecret)
        : _clientId(std::move(clientId)),
          _appSecret(std::move(appSecret)),
          _walletSecret(std::move(walletSecret)) {
        // Routes are registered before the servers start below. The handlers capture `this`, so
        // they depend on this object's state for as long as a server runs.
        for (const char* path : {"/1/multibuy", "/1/product/list"}) {
            _mall.Post(path, [this](const httplib::Request& req, httplib::Response& res) {
                Handle("mall", req, res);
            });
        }
        for (const char* path : {"/2/pay/list", "/1/pay/order", "/1/pay/order/verify"}) {
            _wallet.Post(path, [this](const httplib::Request& req, httplib::Response& res) {
                Handle("wallet", req, res);
            });
        }
        // Confirmation has its own handler because its body and answer are plain JSON. Replies set
        // through Answer do not reach it; SetProviderTakes controls it instead.
        _wallet.Post(
            "/stand-in-pay/confirm",
            [this](const httplib::Request& req, httplib::Response& res) { Confirm(req, res); });
        _mallRunning.emplace(_mall);
        _walletRunning.emplace(_wallet);
    }
    ~WalletMallStandIn() {
        // The running handles go first, while the servers and the state their handlers use still
        // exist.
        _walletRunning.reset();
        _mallRunning.reset();
    }

    // Both base addresses come from the running handles, so they can be asked for only between
    // construction and destruction.
    std::string MallBase() const { return _mallRunning->Url(""); }
    std::string WalletBase() const { return _walletRunning->Url(""); }

    // The answer of `path` from now on; unset paths answer as a small
    // wallet would (see Default).
    void Answer(const std::string& path, Reply reply) {
        std::lock_guard lock(_mutex);
        _replies[path] = std::move(reply);
    }
    // Whether the provider takes confirmations or refuses them.
    void SetProviderTakes(bool takes) {
        // Affects later confirmations only; an order already paid stays paid.
        std::lock_guard lock(_mutex);
        _providerTakes = takes;
    }

    std::vector<Seen> SeenRequests() const {
        std::lock_guard lock(_mutex);
        return _seen;
    }
    std::vector<Seen> SeenAt(const std::string& path) const {
        std::vector<Seen> found;
        // Filters a copy taken by SeenRequests, which does the locking. Taking the lock here as
        // well would deadlock, since the mutex is not recursive.
        for (const auto& seen : SeenRequests()) {
            if (seen.path == path) {
                found.push_back(seen);
            }
        }
        return found;
    }
    // The prepay ids the provider was told are paid.
    std::vector<std::string> Confirmed() const {
        std::lock_guard lock(_mutex);
        return _confirmed;
    }

    static constexpr const char* kPackages =
        R"([{"id":1,"name":"60金币","desc":"","icon":"","coin_num":60,"extra_give":0,"price":600,"rebate_price":0},)"
        R"({"id":2,"name":"300金币","desc":"送30","icon":"","coin_num":300,"extra_give":30,"price":3000,"rebate_price":2850}])";

  private:
    // EVP_DecodeBlock writes three bytes for every four characters, padding included, and returns
    // a negative number on malformed input, which becomes an empty string here. For "QUI=" it
    // reports 3 bytes; the one '=' takes that down to 2, leaving "AB".
    static std::string Base64Decode(const std::string& text) {
        std::string out(text.size() / 4 * 3 + 3, '\0');
        const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
        if (n < 0) {
            return {};
        }
        size_t size = static_cast<size_t>(n);
        for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) {
            --size;  // EVP_DecodeBlock counts the padding as bytes
        }
        out.resize(size);
        return out;
    }

    std::string Decrypt(const std::string& host, const std::string& body) const {
        namespace c = services::crypto;
        // The mall's bodies are Base64 over AES in ECB mode, the wallet's are hex over AES in CBC
        // mode, each with its own secret. Any failure to decode or decrypt gives an empty string,
        // which Handle then refuses as not being JSON.
        if (host == "mall") {
            return c::AesDecrypt(Base64Decode(body), _appSecret, c::AesMode::kEcb).value_or("");
        }
        auto bytes = c::HexDecode(body);
        return bytes ? c::AesDecrypt(*bytes, _walletSecret, c::AesMode::kCbc).value_or("") : "";
    }
    std::string Encrypt(const std::string& host, const std::string& clear) const {
        namespace c = services::crypto;
        if (host == "mall") {
            return c::Base64Encode(c::AesEncrypt(clear, _appSecret, c::AesMode::kEcb).value());
        }
        return c::HexEncode(c::AesEncrypt(clear, _walletSecret, c::AesMode::kCbc).value());
    }

    // With the lock held.
    Reply Default(const std::string& path, const nlohmann::json& request) {
        // Paths without a branch below, such as "/1/multibuy", get `ret` 0 and no data. `request`
        // has to be a JSON object, because value() throws on other types; Handle checks that
        // first.
        Reply reply;
        if (path == "/2/pay/list") {
            reply.clearData = kPackages;
        } else if (path == "/1/pay/order") {
            // Numbers start at 1, so the first order pairs "wx_prepay_1" with "order-1".
            const int n = ++_orders;
            const std::string prepay = "wx_prepay_" + std::to_string(n);
            const std::string order = "order-" + std::to_string(n);
            // Confirm finds the order through this entry. A test that overrides "/1/pay/order"
            // with Answer skips it, and the prepay id it made up is then refused.
            _orderOfPrepay[prepay] = order;
            reply.clearData = nlohmann::json{
                {"args",
                 {{"appid", "wx0123456789abcdef"},
                  {"noncestr", "n" + std::to_string(n)},
                  {"package", "Sign=WXPay"},
                  {"partnerid", "1900000109"},
                  {"prepayid", prepay},
                  {"sign", "SIGN" + std::to_string(n)},
                  {"timestamp", "1700000000"},
                  {"product_id", request.value("tid", "")}}},
                {"redirectUri", ""},
                {"transaction_id",
                 order}}.dump();
        } else if (path == "/1/pay/order/verify") {
            const std::string order = request.value("transaction_id", "");
            // Only Confirm adds to `_paid`, so verifying an order before its confirmation is
            // refused.
            if (_paid.count(order)) {
                reply.clearData = nlohmann::json{{"status", 1}, {"transaction_id", order}}.dump();
            } else {
                reply.ret = 3;  // refused: no data
                reply.msg = "not paid";
            }
        }
        return reply;
    }

    void Handle(const std::string& host, const httplib::Request& req, httplib::Response& res) {
        const std::string clear = Decrypt(host, req.body);
        // With exceptions turned off, unparsable text gives a discarded value, which fails the
        // is_object() check below.
        const auto request = nlohmann::json::parse(clear, nullptr, false);
        Reply reply;
        {
            std::lock_guard lock(_mutex);
            // Logged before any check, so tests also see the requests that are refused.
            _seen.push_back({host, req.path, req.get_header_value("Appid"),
                             req.get_header_value("Content-Type"), clear});
            // This check comes before the replies set by tests, so a wrong "Appid" or an
            // unreadable body gets 401 in the envelope, still over HTTP 200, whatever Answer has
            // set.
            if (req.get_header_value("Appid") != _clientId || !request.is_object()) {
                reply.ret = 401;
                reply.msg = "refused";
            } else if (auto it = _replies.find(req.path); it != _replies.end()) {
                reply = it->second;
            } else {
                reply = Default(req.path, request);
            }
        }
        if (reply.status != 200) {
            res.status = reply.status;
            return;
        }
        nlohmann::json envelope = {{"ret", reply.ret}, {"msg", reply.msg}};
        // Raw data wins when both kinds are set; with neither, the envelope has no "data" at all.
        if (reply.rawData) {
            envelope["data"] = *reply.rawData;
        } else if (reply.clearData) {
            envelope["data"] = Encrypt(host, *reply.clearData);
        }
        res.set_content(envelope.dump(), "application/json");
    }

    void Confirm(const httplib::Request& req, httplib::Response& res) {
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        std::lock_guard lock(_mutex);
        // The body arrives unencrypted, so it is logged as it came, in the same list as the
        // encrypted requests.
        _seen.push_back({"wallet", req.path, req.get_header_value("Appid"),
                         req.get_header_value("Content-Type"), req.body});
        // A missing or non-string "prepayid", or a body that is not an object, becomes an empty
        // id, which matches no order and is refused.
        const std::string prepay =
            body.is_object() && body.contains("prepayid") && body["prepayid"].is_string()
                ? body["prepayid"].get<std::string>()
                : "";
        auto it = _orderOfPrepay.find(prepay);
        const bool ok = _providerTakes && it != _orderOfPrepay.end();
        if (ok) {
            _paid.insert(it->second);
            // Confirming the same id twice lists it twice here, while `_paid` holds its order
            // once.
            _confirmed.push_back(prepay);
        }
        // As the services' provider answers: the paid order, or a refusal
        // without data.
        nlohmann::json answer = {{"ret", ok ? 0 : 10003}, {"msg", ok ? "success" : "refused"}};
        if (ok) {
            // This id is built from the prepay id, as in "twx_prepay_1", and differs from the
            // "order-1" that the verify call looks up.
            answer["data"] = {{"transaction_id", "t" + prepay}, {"status", "paid"}};
        }
        res.set_content(answer.dump(), "application/json");
    }

    const std::string _clientId, _appSecret, _walletSecret;
    // Guards the members from `_replies` to `_orders`; mutable so that const readers can lock it.
    // The client id and secrets never change and are read without it.
    mutable std::mutex _mutex;
    std::map<std::string, Reply> _replies;
    std::vector<Seen> _seen;
    std::map<std::string, std::string> _orderOfPrepay;
    std::set<std::string> _paid;
    std::vector<std::string> _confirmed;
    bool _providerTakes = true;
    int _orders = 0;
    httplib::Server _mall, _wallet;
    // Declared after the servers they run, so that they are also destroyed before them.
    std::optional<RunningServer> _mallRunning, _walletRunning;
};
