#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace oru {

// The kinds a stored field may have; each has one column type.
enum class FieldKind { Text, Int32, Int64, Bool, Int16, UInt8, Double, Float };

class DBCursor;

// How each storable kind is written to its column and read back from a row.
namespace bean_io {
std::string Write(const std::string& value);
std::string Write(int32_t value);
std::string Write(int64_t value);
std::string Write(bool value);  // "1" or "0"
std::string Write(int16_t value);
std::string Write(uint8_t value);
std::string Write(double value);  // shortest text that reads back the same
std::string Write(float value);

void Read(const DBCursor& row, const char* column, std::string& field);
void Read(const DBCursor& row, const char* column, int32_t& field);
void Read(const DBCursor& row, const char* column, int64_t& field);
void Read(const DBCursor& row, const char* column, bool& field);  // true only for 1
void Read(const DBCursor& row, const char* column, int16_t& field);
void Read(const DBCursor& row, const char* column, uint8_t& field);  // kept when not a byte
void Read(const DBCursor& row, const char* column, double& field);
void Read(const DBCursor& row, const char* column, float& field);
}  // namespace bean_io

// One persistent field of record T: its column name and where it lives.
// Only the member types of Member can be stored; any other type does not
// fit and fails to compile, so a record cannot declare a field that would
// silently get no column.
template <typename T>
struct BeanField {
    using Member = std::variant<std::string T::*, int32_t T::*, int64_t T::*, bool T::*,
                                int16_t T::*, uint8_t T::*, double T::*, float T::*>;

    template <typename M>
    BeanField(const char* fieldName, M T::*field)
        : name(fieldName), member(field), write(&WriteAs<M>), read(&ReadAs<M>) {}

    const char* name;
    Member member;
    // The field's value as its column text.
    std::string (*write)(const BeanField& self, const T& bean);
    // Sets the field from the row's column of the same name.
    void (*read)(const BeanField& self, T& bean, const DBCursor& row);

    FieldKind Kind() const { return static_cast<FieldKind>(member.index()); }

  private:
    template <typename M>
    static std::string WriteAs(const BeanField& self, const T& bean) {
        return bean_io::Write(bean.*std::get<M T::*>(self.member));
    }
    template <typename M>
    static void ReadAs(const BeanField& self, T& bean, const DBCursor& row) {
        bean_io::Read(row, self.name, bean.*std::get<M T::*>(self.member));
    }
};

// The base of every stored record: the row key "_id".
//
// A record lists the fields it declares itself, once, in declaration order,
// in a static OwnFields(), names its direct base as Base and its table as
// kClassName:
//
//   struct Chip : Bean {
//       using Base = Bean;
//       static constexpr std::string_view kClassName = "Chip";
//       int32_t _pos = 0;
//       int64_t _groupId = 0;
//       static std::vector<BeanField<Chip>> OwnFields() {
//           return {{"_pos", &Chip::_pos}, {"_groupId", &Chip::_groupId}};
//       }
//   };
//
// The mapper takes the record's fields first, then each base's up to Bean.
struct Bean {
    static constexpr std::string_view kClassName = "Bean";

    int64_t _id = 0;

    int64_t Id() const { return _id; }
    void SetId(int64_t id) { _id = id; }

    static std::vector<BeanField<Bean>> OwnFields() { return {{"_id", &Bean::_id}}; }
};

// What the table of a record type looks like, for code that only knows the
// record type by its DAO.
struct BeanClass {
    std::string name;
    std::vector<std::pair<std::string, FieldKind>> columns;  // persistent-field order
};

namespace bean_detail {

template <typename M, typename C>
M MemberTypeOf(M C::*);

template <typename T, typename B>
BeanField<T> Widen(const BeanField<B>& field) {
    return std::visit(
        [&field](auto member) {
            using M = decltype(MemberTypeOf(member));
            return BeanField<T>(field.name, static_cast<M T::*>(member));
        },
        field.member);
}

template <typename T>
std::vector<BeanField<T>> Collect() {
    static_assert(std::is_same_v<decltype(T::OwnFields()), std::vector<BeanField<T>>>,
                  "a record lists its own fields in OwnFields()");
    std::vector<BeanField<T>> fields = T::OwnFields();
    if constexpr (!std::is_same_v<T, Bean>) {
        using Base = typename T::Base;
        static_assert(std::is_base_of_v<Bean, Base> && std::is_base_of_v<Base, T>,
                      "Base names the record's base on the way to Bean");
        static_assert(T::kClassName != Base::kClassName, "a record names its own table");
        for (const auto& field : Collect<Base>()) {
            fields.push_back(Widen<T>(field));
        }
    }
    return fields;
}

}  // namespace bean_detail

// Every persistent field of T: its own, then its bases' up to Bean.
template <typename T>
const std::vector<BeanField<T>>& PersistentFields() {
    static_assert(std::is_base_of_v<Bean, T>, "records derive from Bean");
    static const std::vector<BeanField<T>> fields = bean_detail::Collect<T>();
    return fields;
}

template <typename T>
const BeanClass& BeanClassOf() {
    static const BeanClass type = [] {
        BeanClass made;
        made.name = std::string(T::kClassName);
        for (const auto& field : PersistentFields<T>()) {
            made.columns.emplace_back(field.name, field.Kind());
        }
        return made;
    }();
    return type;
}

}  // namespace oru
