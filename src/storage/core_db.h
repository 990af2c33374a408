#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "storage/base_dao.h"
#include "storage/memory_bean.h"
#include "storage/remind_bean.h"
#include "storage/super_database.h"

namespace oru {

struct Config {
    static constexpr int TRUE = 1;
    static constexpr int FALSE = 0;
    static constexpr int ERROR = -1;
    static constexpr int DEFAULT_INT = 0;
    static constexpr float DEFAULT_FLOAT = 0.0f;
    static constexpr std::string_view DEFAULT_STRING = "";

    static constexpr int64_t Memory_Story_1_Id = 1;
    static constexpr int64_t Memory_Story_2_Id = 2;
    static constexpr int64_t Memory_Story_3_Id = 3;
    static constexpr int64_t Memory_Story_4_Id = 4;
    static constexpr int64_t Memory_Story_5_Id = 5;
    static constexpr int64_t Memory_Story_6_Id = 6;
    static constexpr int64_t Memory_Story_7_Id = 7;
};

class MemoryDao : public BaseDao<Memory> {
  public:
    static constexpr std::string_view kClassName = "MemoryDao";
    using BaseDao::BaseDao;
};

class ChipDao : public BaseDao<Chip> {
  public:
    static constexpr std::string_view kClassName = "ChipDao";
    using BaseDao::BaseDao;
};

class RemindDao : public BaseDao<RemindBean> {
  public:
    static constexpr std::string_view kClassName = "RemindDao";
    using BaseDao::BaseDao;
};

// The app's database: "MyDatabase.db" in the data folder, seeded from the
// packaged file of that name. Version 1 had Memory and Chip; version 2
// added RemindBean.
class CoreDB : public SuperDatabase {
  public:
    static constexpr const char* DB_NAME = "MyDatabase.db";
    static constexpr int DB_VERSION = 2;

    // Created on first use; the file opens with the first DAO call.
    static CoreDB& get();
    // Forgets the instance and closes its connection (tests).
    static void ResetForTests();

  protected:
    // Chips the user collected and the reminders the alarm-clock service
    // rings; the memory cards come from the package again.
    std::vector<std::string> userTables() const override;

  private:
    CoreDB();
    friend struct CoreDBHolder;
};

}  // namespace oru
