/*
 * Runs the input as a small program of writes, deletes and checks on a settings store, next to a
 * std::map that models what the store should hold. SettingsValues decodes each step through Bytes:
 * an operation, a key, then a value where the operation takes one. Checker brings the model up to
 * date after a write and compares typed reads with it. Bytes are consumed strictly in order, so
 * changing what one step reads changes the meaning of the rest of a kept input.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "engine/settings_store.h"
#include "fuzz_targets.h"
#include "storage/prefs.h"

namespace oru::fuzz {

namespace {

using engine::SettingsStore;
using Value = std::variant<int32_t, float, std::string>;

// Reads the input front to back; past its end every read gives zeros.
class Bytes {
  public:
    // Holds only a view, so the input must outlive this object.
    explicit Bytes(std::string_view input) : _rest(input) {}
    bool Empty() const { return _rest.empty(); }
    uint8_t Byte() {
        if (_rest.empty()) {
            return 0;
        }
        const auto b = static_cast<uint8_t>(_rest.front());
        _rest.remove_prefix(1);
        return b;
    }
    // The bytes are taken in the machine's own order and copied over the value, so T must be
    // trivially copyable. Any bit pattern can come out, NaN included.
    template <typename T>
    T Raw() {
        unsigned char buffer[sizeof(T)] = {};
        for (auto& b : buffer) {
            b = Byte();
        }
        T value;
        std::memcpy(&value, buffer, sizeof(T));
        return value;
    }
    std::string Text(size_t maxLength) {
        // The first byte gives the length: with maxLength 24, a byte of 30 gives 30 % 25 = 5.
        const size_t length = Byte() % (maxLength + 1);
        std::string text(_rest.substr(0, length));
        // Uses the size of the text, not `length`: fewer bytes may be left than asked for, and
        // removing more than remain is undefined.
        _rest.remove_prefix(text.size());
        return text;
    }

  private:
    std::string_view _rest;
};

// Keys that keep coming back, so that writes of one kind replace another;
// anything else comes from the input.
std::string Key(Bytes& in) {
    static const char* const kKeys[] = {"level", "user_coins", "", "é", "a.b", "x"};
    const uint8_t pick = in.Byte();
    // 192 is a multiple of the six keys, so each is picked by 32 byte values.
    if (pick < 192) {
        return kKeys[pick % std::size(kKeys)];
    }
    // The explicit length keeps the zero byte inside the key; without it the key would end after
    // the first "k".
    if (pick < 208) {
        return std::string("k\0k", 3);
    }
    return in.Text(24);
}

// Texts that sit on the edges of the long reading, or any bytes.
std::string LongText(Bytes& in) {
    static const char* const kTexts[] = {"",
                                         "0",
                                         "-0",
                                         "+1",
                                         " 1",
                                         "1 ",
                                         "007",
                                         "-",
                                         "12a",
                                         "9223372036854775807",
                                         "9223372036854775808",
                                         "-9223372036854775808",
                                         "-9223372036854775809",
                                         "99999999999999999999999"};
    // A pick of 23 gives index 23 % 14 = 9, the largest signed 64-bit number.
    const uint8_t pick = in.Byte();
    if (pick < 160) {
        return kTexts[pick % std::size(kTexts)];
    }
    return in.Text(32);
}

// A signed 64-bit decimal: an optional '-' and digits, nothing else, in range.
std::optional<int64_t> Decimal(const std::string& text) {
    const bool negative = !text.empty() && text.front() == '-';
    const size_t from = negative ? 1 : 0;
    // Refuses both the empty text and a lone "-".
    if (text.size() == from) {
        return std::nullopt;
    }
    // The negative side reaches one further: 2^63 against 2^63 - 1.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t magnitude = 0;
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tested before multiplying, so the magnitude never passes the limit. For
        // "9223372036854775808" the last digit 8 gives (limit - 8) / 10 = 922337203685477579,
        // below the 922337203685477580 read so far, so it is refused; a last digit of 7 passes.
        if (magnitude > (limit - digit) / 10) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + digit;
    }
    // Negated while unsigned, where wrapping is defined; a magnitude of 2^63 has no positive
    // int64_t to negate.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// Any two NaNs count as the same; otherwise the bits must match, which tells -0.0 from 0.0.
bool SameFloat(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// Makes a key readable in a message: "é" in UTF-8 is shown as "\xc3\xa9", and a zero byte as
// "\x00".
std::string Shown(const std::string& key) {
    std::string out;
    for (const char c : key) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f) {
            static const char* kDigits = "0123456789abcdef";
            out += "\\x";
            out.push_back(kDigits[u >> 4]);
            out.push_back(kDigits[u & 15]);
        } else {
            out.push_back(c);
        }
    }
    return "\"" + out + "\"";
}

class Checker {
  public:
    explicit Checker(SettingsStore& store) : _store(store) {}

    // The caller writes to the store first and passes the outcome as `stored`. A failed write is
    // reported and leaves the model as it was.
    void Set(const std::string& key, Value value, bool stored) {
        if (!stored) {
            Violation("a write to " + Shown(key) + " in memory failed");
            return;
        }
        // -0.0 compares equal to 0.0, so both zeros get here. SameFloat compares bits and would
        // otherwise see a difference from the store.
        if (auto* f = std::get_if<float>(&value); f && *f == 0.0f) {
            *f = 0.0f;  // -0.0 is stored as 0.0
        }
        _model[key] = std::move(value);
    }
    void Erase(const std::string& key) { _model.erase(key); }
    void Clear() { _model.clear(); }

    void CheckKey(const std::string& key) const {
        const auto it = _model.find(key);
        // At most one of the three typed pointers below is set. A read of another kind than the
        // one held must therefore give its fallback: a key holding text must answer GetInt with
        // -7.
        const Value* held = it == _model.end() ? nullptr : &it->second;
        const auto* i = held ? std::get_if<int32_t>(held) : nullptr;
        const auto* f = held ? std::get_if<float>(held) : nullptr;
        const auto* s = held ? std::get_if<std::string>(held) : nullptr;
        if (_store.HasKey(key) != (held != nullptr)) {
            Violation("HasKey is wrong for " + Shown(key));
        }
        if (_store.GetInt(key, -7) != (i ? *i : -7)) {
            Violation("GetInt is wrong for " + Shown(key));
        }
        if (!SameFloat(_store.GetFloat(key, 0.5f), f ? *f : 0.5f)) {
            Violation("GetFloat is wrong for " + Shown(key));
        }
        if (_store.GetString(key, "none") != (s ? *s : "none")) {
            Violation("GetString is wrong for " + Shown(key));
        }
        // The checks so far go to the store directly; those below go through Prefs and leave
        // credential keys out, as the Prefs writes in SettingsValues do.
        if (Prefs::IsCredentialKey(key)) {
            return;
        }
        // Longs are held as decimal text, so any string may be read as one: "007" reads as 7,
        // while "+1" gives the fallback 99.
        const std::optional<int64_t> decimal = s ? Decimal(*s) : std::nullopt;
        if (Prefs::GetLong(key, 99) != decimal.value_or(99)) {
            Violation("Prefs::GetLong is wrong for " + Shown(key));
        }
        for (const bool fallback : {false, true}) {
            // A held integer decides alone, and only 1 is true: 2 reads as false even with a true
            // fallback. Any other kind, or no value, gives the fallback.
            const bool expected = i ? *i == 1 : fallback;
            if (Prefs::GetBool(key, fallback) != expected) {
                Violation("Prefs::GetBool is wrong for " + Shown(key));
            }
        }
    }

    void CheckAll() const {
        std::vector<std::string> keys;
        for (const auto& [key, value] : _model) {
            keys.push_back(key);
            CheckKey(key);
        }
        // The model iterates in byte order of its keys, so Keys() must return that order too, not
        // just the same set.
        if (_store.Keys() != keys) {
            Violation("Keys() differs from the keys written");
        }
        const nlohmann::json all = _store.ToJson();
        if (all.size() != _model.size()) {
            Violation("ToJson() has " + std::to_string(all.size()) + " keys, not " +
                      std::to_string(_model.size()));
        }
    }

  private:
    SettingsStore& _store;
    std::map<std::string, Value> _model;
};

}  // namespace

void SettingsValues(std::string_view input) {
    auto opened = SettingsStore::Open(":memory:");
    if (!opened.ok()) {
        Violation("an in-memory store did not open");
        return;
    }
    // Installed before any step, because the Prefs calls name no store and the model expects their
    // writes in this one.
    SettingsStore::Install(std::move(opened.value()));
    SettingsStore& store = SettingsStore::Instance();
    Checker checker(store);
    Bytes in(input);
    // At most 256 steps bound the work for one input. A step that runs out of bytes is finished
    // with zeros.
    for (int step = 0; step < 256 && !in.Empty(); ++step) {
        const uint8_t op = in.Byte();
        // Read for every operation, even those that ignore it, because CheckKey after the switch
        // needs a key.
        const std::string key = Key(in);
        const bool prefsKey = !Prefs::IsCredentialKey(key);
        switch (op % 9) {
            case 0: {
                const auto value = in.Raw<int32_t>();
                checker.Set(key, value, store.SetInt(key, value));
                break;
            }
            case 1: {
                const auto value = in.Raw<float>();
                checker.Set(key, value, store.SetFloat(key, value));
                break;
            }
            case 2: {
                std::string value = in.Text(48);
                checker.Set(key, value, store.SetString(key, value));
                break;
            }
            case 3:
                if (!store.DeleteKey(key)) {
                    Violation("deleting " + Shown(key) + " in memory failed");
                }
                checker.Erase(key);
                break;
            case 4:
                // For a credential key the value bytes stay unread and become the start of the
                // next step.
                if (prefsKey) {
                    const auto value = in.Raw<int64_t>();
                    checker.Set(key, std::to_string(value), Prefs::SetLong(key, value));
                    // The fallback differs from the value in its lowest bit, so a read that merely
                    // returned the fallback would be noticed.
                    if (Prefs::GetLong(key, value ^ 1) != value) {
                        Violation("Prefs::GetLong does not read back " + std::to_string(value));
                    }
                }
                break;
            case 5:
                if (prefsKey) {
                    const bool value = in.Byte() & 1;
                    // A bool is modelled as the integer 1 or 0, so CheckKey expects GetInt to see
                    // it as well.
                    checker.Set(key, int32_t{value ? 1 : 0}, Prefs::SetBool(key, value));
                }
                break;
            case 6:
                if (prefsKey) {
                    std::string value = LongText(in);
                    checker.Set(key, value, Prefs::SetString(key, value));
                }
                break;
            case 7:
                checker.CheckAll();
                break;
            case 8:
                // 28 operation bytes reach this case (8, 17, up to 251), but only 8 itself clears
                // the store; the others change nothing.
                if (op == 8) {
                    if (!store.DeleteAll()) {
                        Violation("DeleteAll in memory failed");
                    }
                    checker.Clear();
                }
                break;
        }
        // Reads the key after each step, so a wrong result shows at the step that caused it.
        // Damage to other keys is left to CheckAll.
        checker.CheckKey(key);
    }
    checker.CheckAll();
    // Comes after the last CheckAll, which still reads the installed store through the checker's
    // reference.
    SettingsStore::ResetForTests();
}

}  // namespace oru::fuzz
