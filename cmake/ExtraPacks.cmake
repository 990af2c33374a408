# The extra resource packs that ship with the services: each folder of
# assets/extras-src/ is zipped, its files as plain entry names, into
# assets/services/files/extras/<name>.zip, and assets/services/res_list.json
# lists every pack with the size and MD5 of the zip as built, so the list
# always names the very bytes the download host serves. The links are paths
# ("/extras/<name>.zip"), which the services complete with the address each
# request came to.
#
# Included from the top CMakeLists.txt (needs ORU_ASSETS_OUT); run with -P,
# the same file writes the list (ORU_EXTRA_LIST, ORU_EXTRA_ZIP_DIR,
# ORU_EXTRA_NAMES, the names joined by ",").

if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "," ";" names "${ORU_EXTRA_NAMES}")
  set(entries)
  set(id 1)
  foreach(name ${names})
    set(zip ${ORU_EXTRA_ZIP_DIR}/${name}.zip)
    file(SIZE ${zip} size)
    file(MD5 ${zip} md5)
    list(APPEND entries
      "  {\"id\": ${id}, \"name\": \"${name}\", \"link\": \"/extras/${name}.zip\", \"size\": ${size}, \"md5\": \"${md5}\"}")
    math(EXPR id "${id} + 1")
  endforeach()
  list(JOIN entries ",\n" body)
  # Beside and renamed: a list never names a pack it was not finished for.
  file(WRITE ${ORU_EXTRA_LIST}.new "{\"list\": [\n${body}\n]}\n")
  file(RENAME ${ORU_EXTRA_LIST}.new ${ORU_EXTRA_LIST})
  return()
endif()

function(oru_add_extra_packs)
  set(source_root ${CMAKE_SOURCE_DIR}/assets/extras-src)
  set(zip_dir ${ORU_ASSETS_OUT}/services/files/extras)
  set(list_file ${ORU_ASSETS_OUT}/services/res_list.json)

  file(GLOB pack_dirs CONFIGURE_DEPENDS LIST_DIRECTORIES true ${source_root}/*)
  list(SORT pack_dirs)
  set(names)
  set(zips)
  foreach(pack_dir ${pack_dirs})
    if(NOT IS_DIRECTORY ${pack_dir})
      continue()
    endif()
    get_filename_component(name ${pack_dir} NAME)
    file(GLOB files CONFIGURE_DEPENDS RELATIVE ${pack_dir} ${pack_dir}/*)
    list(SORT files)
    if(NOT files)
      message(FATAL_ERROR "extra pack ${name} has no files")
    endif()
    set(sources ${files})
    list(TRANSFORM sources PREPEND ${pack_dir}/)
    set(zip ${zip_dir}/${name}.zip)
    # A fixed time stamp: the same files give the same bytes, so the MD5 in
    # the list and the app's saved copy stay valid until a file changes.
    add_custom_command(
      OUTPUT ${zip}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${zip_dir}
      COMMAND ${CMAKE_COMMAND} -E tar cf ${zip}.new --format=zip "--mtime=2026-01-01 00:00:00Z"
              ${files}
      COMMAND ${CMAKE_COMMAND} -E rename ${zip}.new ${zip}
      WORKING_DIRECTORY ${pack_dir}
      DEPENDS ${sources}
      COMMENT "Packing the extra pack ${name}.zip"
      VERBATIM)
    list(APPEND names ${name})
    list(APPEND zips ${zip})
  endforeach()

  list(JOIN names "," joined)
  add_custom_command(
    OUTPUT ${list_file}
    COMMAND ${CMAKE_COMMAND} -DORU_EXTRA_LIST=${list_file} -DORU_EXTRA_ZIP_DIR=${zip_dir}
            -DORU_EXTRA_NAMES=${joined} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${zips} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Listing the extra packs in res_list.json"
    VERBATIM)

  add_custom_target(oru_extra_packs ALL DEPENDS ${zips} ${list_file})
  # Whatever reads the packaged assets finds the packs and their list there.
  add_dependencies(oru_assets oru_extra_packs)
endfunction()

oru_add_extra_packs()
