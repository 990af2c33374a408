#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/base_dao.h"
#include "storage/database.h"

namespace oru {

// A database whose tables come from its DAOs' record types. A subclass
// registers every DAO in its constructor with the schema version in which
// its table first appeared; creating the database makes every table, and
// upgrading makes the tables of each version passed, then runs the DAOs'
// own hooks.
class SuperDatabase : public Database {
  public:
    static constexpr const char* ID = "_id";

    SuperDatabase(std::string name, int version) : Database(std::move(name), version) {}

    // T is a DAO class with a static kClassName and a constructor taking the
    // database. A second registration of the same name replaces the DAO.
    template <typename T>
    void registerDao(int version) {
        auto dao = std::make_unique<T>(static_cast<Database&>(*this));
        _daoTypes[version].push_back(DaoType{std::string(T::kClassName), &dao->GetBeanClass()});
        for (auto& [name, registered] : _daoMap) {
            if (name == T::kClassName) {
                registered = std::move(dao);
                return;
            }
        }
        _daoMap.emplace_back(std::string(T::kClassName), std::move(dao));
    }

    // The registered DAO of that class, or null (logged) when there is none.
    template <typename T>
    T* GetDao() {
        return dynamic_cast<T*>(GetDao(T::kClassName));
    }
    IDao* GetDao(std::string_view daoName);

    // "CREATE TABLE IF NOT EXISTS <class> (_id INTEGER PRIMARY KEY
    // AUTOINCREMENT, <column> <type>, ...)" for the record's fields; an
    // existing table is left as it is.
    static std::string createTableSql(const BeanClass& beanType);
    static bool createTable(Database& database, const BeanClass& beanType);
    // ", <name> <type>" of one field; nothing for the key.
    static std::string getSql(const std::string& name, FieldKind kind);

  protected:
    bool onCreate() override;
    bool onUpgrade(int oldVersion, int newVersion) override;

  private:
    struct DaoType {
        std::string name;
        const BeanClass* beanClass;
    };

    std::map<int, std::vector<DaoType>> _daoTypes;
    std::vector<std::pair<std::string, std::unique_ptr<IDao>>> _daoMap;  // registration order
};

}  // namespace oru
