#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "storage/bean.h"
#include "storage/database.h"

namespace oru {

// What every DAO offers the database that registers it.
class IDao {
  public:
    virtual ~IDao() = default;
    virtual void OnCreate(Database& db) = 0;
    virtual void OnUpgrade(Database& db, int oldVersion, int newVersion) = 0;
    virtual const BeanClass& GetBeanClass() const = 0;
};

// A clause with "?" where its values go, and those values in order.
struct SqlClause {
    std::string text;
    std::vector<std::string> params;
};

// " WHERE a=? AND b<?" for the conditions in order; nothing for none.
SqlClause conditionToSql(const std::vector<DB::ConditionPair>& conditions);

namespace dao_detail {

// A lookup value as text: text as it is, numbers and flags as stored.
template <typename V>
std::string ValueText(const V& value) {
    if constexpr (std::is_convertible_v<const V&, std::string_view>) {
        return std::string(std::string_view(value));
    } else if constexpr (std::is_same_v<V, bool>) {
        return bean_io::Write(value);
    } else if constexpr (std::is_integral_v<V>) {
        return std::to_string(value);
    } else {
        return bean_io::Write(value);
    }
}

}  // namespace dao_detail

// Table access for one record type. Every call opens the database first
// (seeding and upgrading it on the first call); when that fails, counts and
// flags are 0 or false, lookups give no record and lists are empty. Values
// reach SQLite as bound text; column names and `orderBy` come from code.
template <typename T>
class BaseDao : public IDao {
  public:
    explicit BaseDao(Database& database) : _database(database) {}

    void OnCreate(Database& /*db*/) override {}
    void OnUpgrade(Database& /*db*/, int /*oldVersion*/, int /*newVersion*/) override {}
    const BeanClass& GetBeanClass() const override { return BeanClassOf<T>(); }
    const std::string& GetTable() const { return GetBeanClass().name; }

    // Rows inserted (1), or -1. The new key is not written back into `bean`.
    int Insert(const T& bean) {
        if (!_database.open(true)) {
            return 0;
        }
        return _database.Insert(GetTable(), beanToPairs(bean));
    }

    int Delete(int64_t id) { return Delete(KeyCondition(id)); }
    int Delete(const DB::ConditionPair& condition) {
        if (!_database.open(true)) {
            return 0;
        }
        return _database.Delete(GetTable(), condition);
    }
    // No conditions deletes every row.
    int Delete(const std::vector<DB::ConditionPair>& conditions) {
        if (!_database.open(true)) {
            return 0;
        }
        SqlClause clause = conditionToSql(conditions);
        return _database.Execute("DELETE FROM " + GetTable() + clause.text, clause.params);
    }

    // Rows changed: 0 when no row has the bean's key.
    int Update(const T& bean) { return Update(beanToPairs(bean), KeyCondition(bean.Id())); }
    int Update(const T& bean, const DB::ConditionPair& condition) {
        return Update(beanToPairs(bean), condition);
    }
    int Update(const T& bean, const std::vector<DB::ConditionPair>& conditions) {
        return Update(beanToPairs(bean), conditions);
    }
    int Update(const std::vector<DB::DataPair>& dataList, const DB::ConditionPair& condition) {
        if (!_database.open(true)) {
            return 0;
        }
        return _database.Update(GetTable(), dataList, condition);
    }
    int Update(const std::vector<DB::DataPair>& dataList,
               const std::vector<DB::ConditionPair>& conditions) {
        if (!_database.open(true)) {
            return 0;
        }
        std::string sql = "UPDATE " + GetTable() + " SET ";
        std::vector<std::string> params;
        for (const auto& pair : dataList) {
            sql += (params.empty() ? "" : ",") + pair.FieldName() + "=?";
            params.push_back(pair.Value());
        }
        SqlClause clause = conditionToSql(conditions);
        sql += clause.text;
        params.insert(params.end(), clause.params.begin(), clause.params.end());
        return _database.Execute(sql, params);
    }

    bool Exist(int64_t id) { return Exist(KeyCondition(id)); }
    bool Exist(const DB::ConditionPair& condition) {
        if (!_database.open(true)) {
            return false;
        }
        auto cursor = _database.Query(GetTable(), {"_id"}, condition);
        return cursor && cursor->Next();
    }
    bool Exist(const std::vector<DB::ConditionPair>& conditions) {
        if (!_database.open(true)) {
            return false;
        }
        SqlClause clause = conditionToSql(conditions);
        auto cursor = _database.Query("SELECT _id FROM " + GetTable() + clause.text, clause.params);
        return cursor && cursor->Next();
    }

    // The first row whose column `fieldName` equals the value, or none.
    template <typename V>
    std::optional<T> GetItem(const std::string& fieldName, const V& value) {
        if (!_database.open(true)) {
            return std::nullopt;
        }
        auto cursor = _database.Query("SELECT * FROM " + GetTable() + " WHERE " + fieldName + "=?",
                                      {dao_detail::ValueText(value)});
        if (!cursor || !cursor->Next()) {
            return std::nullopt;
        }
        return cursorToBean(*cursor);
    }

    std::vector<T> GetData(const std::vector<DB::ConditionPair>& conditions,
                           const std::string& orderBy) {
        return GetData({}, conditions, orderBy);
    }
    // No fields selects every column; fields left out of the list keep
    // their defaults in the records. An empty `orderBy` adds no ordering.
    std::vector<T> GetData(const std::vector<std::string>& fields,
                           const std::vector<DB::ConditionPair>& conditions,
                           const std::string& orderBy) {
        if (!_database.open(true)) {
            return {};
        }
        std::string columns;
        for (const auto& field : fields) {
            columns += (columns.empty() ? "" : ",") + field;
        }
        SqlClause clause = conditionToSql(conditions);
        std::string sql =
            "SELECT " + (columns.empty() ? std::string("*") : columns) + " FROM " + GetTable();
        sql += clause.text;
        if (!orderBy.empty()) {
            sql += " ORDER BY " + orderBy;
        }
        return Rows(_database.Query(sql, clause.params));
    }

    // Every row, in storage order.
    std::vector<T> GetAllData() {
        if (!_database.open(true)) {
            return {};
        }
        return Rows(_database.GetAllData(GetTable()));
    }

  protected:
    static std::vector<DB::DataPair> beanToPairs(const T& bean) {
        std::vector<DB::DataPair> pairs;
        for (const auto& field : PersistentFields<T>()) {
            if (std::string_view(field.name) != "_id") {
                pairs.emplace_back(field.name, field.write(field, bean));
            }
        }
        return pairs;
    }

    static T cursorToBean(const DBCursor& cursor) {
        T bean{};
        for (const auto& field : PersistentFields<T>()) {
            fillField(bean, field, cursor);
        }
        return bean;
    }

    // Columns left out of the selection keep the record's default.
    static void fillField(T& bean, const BeanField<T>& field, const DBCursor& cursor) {
        if (cursor.HasColumn(field.name)) {
            field.read(field, bean, cursor);
        }
    }

    Database& _database;

  private:
    static DB::ConditionPair KeyCondition(int64_t id) {
        return DB::ConditionPair("_id", std::to_string(id), DB::Condition::EQUAL_TO);
    }

    static std::vector<T> Rows(std::optional<DBCursor> cursor) {
        std::vector<T> rows;
        if (!cursor) {
            return rows;
        }
        while (cursor->Next()) {
            rows.push_back(cursorToBean(*cursor));
        }
        return rows;
    }
};

}  // namespace oru
