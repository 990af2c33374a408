/*
 * Builds SQLite tables from bean descriptions and turns query conditions into SQL with bound
 * values. On creation, each registered DAO gets its table and then its hook; on upgrade, the
 * tables listed for the new versions come first and the DAO hooks follow. A false from either path
 * means a table could not be created, and the remaining steps are skipped.
 */
#include "storage/super_database.h"

#include "engine/log.h"
#include "storage/sqlite_db.h"

namespace oru {

namespace {
constexpr std::string_view kTag = "SuperDatabase";
}

SqlClause conditionToSql(const std::vector<DB::ConditionPair>& conditions) {
    SqlClause clause;
    for (const auto& condition : conditions) {
        // Each pass adds one param, so an empty list marks the first condition.
        clause.text += clause.params.empty() ? " WHERE " : " AND ";
        clause.text += condition.FieldName() + condition.GetSymbol() + "?";
        clause.params.push_back(condition.Value());
    }
    return clause;
}

IDao* SuperDatabase::GetDao(std::string_view daoName) {
    for (auto& [name, dao] : _daoMap) {
        if (name == daoName) {
            return dao.get();
        }
    }
    engine::Log::Error(kTag, "no DAO " + std::string(daoName) + " is registered with " + Name());
    return nullptr;
}

// The fragment carries its own leading comma; ID yields nothing because createTableSql writes the
// key column itself.
std::string SuperDatabase::getSql(const std::string& name, FieldKind kind) {
    if (name == ID) {
        return "";
    }
    switch (kind) {
        case FieldKind::Text:
            return ", " + name + " TEXT";
        case FieldKind::Int32:
        case FieldKind::Int64:
        case FieldKind::Bool:
        case FieldKind::Int16:
        case FieldKind::UInt8:
            return ", " + name + " INTEGER";
        case FieldKind::Double:
        case FieldKind::Float:
            return ", " + name + " REAL";
    }
    return "";
}

// IF NOT EXISTS leaves an existing table untouched, so a column newly added to a bean does not
// reach it from here.
std::string SuperDatabase::createTableSql(const BeanClass& beanType) {
    std::string sql =
        "CREATE TABLE IF NOT EXISTS " + beanType.name + " (_id INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const auto& [name, kind] : beanType.columns) {
        sql += getSql(name, kind);
    }
    return sql + ")";
}

bool SuperDatabase::createTable(Database& database, const BeanClass& beanType) {
    return database.Execute(createTableSql(beanType)) >= 0;
}

bool SuperDatabase::onCreate() {
    // Under the app's default tag, like the other lines without one.
    engine::Log::Error("Oru", "数据库被创建");
    for (auto& [name, dao] : _daoMap) {
        if (!createTable(*this, dao->GetBeanClass())) {
            return false;
        }
        // Runs before the tables of DAOs later in the map are created.
        dao->OnCreate(*this);
    }
    return true;
}

bool SuperDatabase::onUpgrade(int oldVersion, int newVersion) {
    // The old version is excluded: going from 1 to 3 visits 2 and 3.
    for (int version = oldVersion + 1; version <= newVersion; ++version) {
        auto it = _daoTypes.find(version);
        if (it == _daoTypes.end()) {
            continue;
        }
        for (const DaoType& type : it->second) {
            if (!createTable(*this, *type.beanClass)) {
                return false;
            }
        }
    }
    for (auto& [name, dao] : _daoMap) {
        dao->OnUpgrade(*this, oldVersion, newVersion);
    }
    return true;
}

}  // namespace oru
