# Builds the packaged default database, ${ORU_ASSETS_OUT}/MyDatabase.db,
# from its SQL seed assets/db/MyDatabase.sql with the small oru-dbseed tool
# (SQLite's library; no sqlite3 program needed). The app copies this file
# into its data folder the first time it opens its database.
#
# Needs ORU_ASSETS_OUT and the oru_assets target.

add_executable(oru-dbseed ${CMAKE_SOURCE_DIR}/apps/oru-dbseed/main.cpp)
target_link_libraries(oru-dbseed PRIVATE SQLite::SQLite3)

set(ORU_DB_SEED ${CMAKE_SOURCE_DIR}/assets/db/MyDatabase.sql)
set(ORU_DEFAULT_DB ${ORU_ASSETS_OUT}/MyDatabase.db)
add_custom_command(
  OUTPUT ${ORU_DEFAULT_DB}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ORU_ASSETS_OUT}
  COMMAND $<TARGET_FILE:oru-dbseed> ${ORU_DB_SEED} ${ORU_DEFAULT_DB}
  DEPENDS oru-dbseed ${ORU_DB_SEED}
  COMMENT "Building the default database MyDatabase.db"
  VERBATIM)
add_custom_target(oru_default_database ALL DEPENDS ${ORU_DEFAULT_DB})
# Everything that needs the packaged assets (the tests among them) gets the
# database with them.
add_dependencies(oru_assets oru_default_database)

install(FILES ${ORU_DEFAULT_DB} DESTINATION bin/assets)
