/*
 * Holds the single CoreDB and registers its DAOs, each with the schema version its table belongs
 * to.
 */
#include "storage/core_db.h"

#include <memory>

namespace oru {

struct CoreDBHolder {
    static std::unique_ptr<CoreDB>& Slot() {
        static std::unique_ptr<CoreDB> instance;
        return instance;
    }
};

CoreDB::CoreDB() : SuperDatabase(DB_NAME, DB_VERSION) {
    registerDao<MemoryDao>(1);
    registerDao<ChipDao>(1);
    registerDao<RemindDao>(2);
}

std::vector<std::string> CoreDB::userTables() const {
    return {BeanClassOf<Chip>().name, BeanClassOf<RemindBean>().name};
}

CoreDB& CoreDB::get() {
    auto& slot = CoreDBHolder::Slot();
    if (!slot) {
        // The constructor is private, so std::make_unique could not reach it.
        slot.reset(new CoreDB());
    }
    return *slot;
}

void CoreDB::ResetForTests() {
    auto& slot = CoreDBHolder::Slot();
    if (slot) {
        // Closes the connection before the instance goes.
        slot->Dispose();
        slot.reset();
    }
}

}  // namespace oru
