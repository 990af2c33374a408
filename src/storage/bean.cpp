/*
 * Turns record fields into column text and back, with one overload pair for each storable type.
 * BeanField's WriteAs and ReadAs choose the overload from the member's type at compile time, so a
 * record's fields pass through here on each insert, update or row read.
 */
#include "storage/bean.h"

#include <charconv>

#include "storage/database.h"

namespace oru::bean_io {

namespace {

// Kept generic so that a float is not widened first: 0.1f gives "0.1", while the same value as a
// double would give "0.10000000149011612".
template <typename R>
std::string RealText(R value) {
    char buffer[64];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string("0");
}

}  // namespace

std::string Write(const std::string& value) {
    return value;
}
std::string Write(int32_t value) {
    return std::to_string(value);
}
std::string Write(int64_t value) {
    return std::to_string(value);
}
std::string Write(bool value) {
    return value ? "1" : "0";
}
std::string Write(int16_t value) {
    return std::to_string(value);
}
std::string Write(uint8_t value) {
    return std::to_string(static_cast<unsigned>(value));
}
std::string Write(double value) {
    return RealText(value);
}
std::string Write(float value) {
    return RealText(value);
}

void Read(const DBCursor& row, const char* column, std::string& field) {
    field = row.GetString(column);
}
void Read(const DBCursor& row, const char* column, int32_t& field) {
    field = row.GetInt(column);
}
void Read(const DBCursor& row, const char* column, int64_t& field) {
    field = row.GetLong(column);
}
void Read(const DBCursor& row, const char* column, bool& field) {
    field = row.GetShort(column) == 1;
}
void Read(const DBCursor& row, const char* column, int16_t& field) {
    field = row.GetShort(column);
}
// Parsed here with a range check: "255" is stored, while "256", "-1", "12a" and empty text leave
// the field as it was.
void Read(const DBCursor& row, const char* column, uint8_t& field) {
    const std::string text = DBValueText(row.GetValue(column));
    unsigned value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (!text.empty() && ec == std::errc() && ptr == end && value <= 255) {
        field = static_cast<uint8_t>(value);
    }
}
void Read(const DBCursor& row, const char* column, double& field) {
    field = row.GetDouble(column);
}
void Read(const DBCursor& row, const char* column, float& field) {
    field = row.GetFloat(column);
}

}  // namespace oru::bean_io
