/*
 * Describes a record through a table of stored names and member pointers, and gives it a data
 * access class that takes everything but its class name from BaseDao.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/base_dao.h"
#include "storage/bean.h"

namespace oru {

// A sample record with one field of every storable kind. No database of the
// app registers it.
struct Person : Bean {
    using Base = Bean;
    static constexpr std::string_view kClassName = "Person";

    std::string _name;
    int32_t age = 0;
    bool gender = false;
    float floatData = 0.0f;
    double doubleData = 0.0;
    int16_t shortData = 0;
    uint8_t byteData = 0;

    // A new member needs its own entry here. The name string and the member pointer are
    // independent, so renaming the member leaves the name string as it was.
    static std::vector<BeanField<Person>> OwnFields() {
        return {{"_name", &Person::_name},           {"age", &Person::age},
                {"gender", &Person::gender},         {"floatData", &Person::floatData},
                {"doubleData", &Person::doubleData}, {"shortData", &Person::shortData},
                {"byteData", &Person::byteData}};
    }
};

class PersonDao : public BaseDao<Person> {
  public:
    static constexpr std::string_view kClassName = "PersonDao";
    using BaseDao::BaseDao;
};

}  // namespace oru
