# One library per source folder, each with an include root of its own.
#
#   oru_add_library(NAME oru_storage FOLDER storage
#                   [RECURSE] [SOURCES a.cpp b.cpp ...]
#                   [DEPS <public links> ...] [PRIVATE_DEPS <private links> ...])
#
# The headers of src/<FOLDER> (and of its subfolders with RECURSE) are linked
# one by one into ${CMAKE_BINARY_DIR}/include/<NAME>/<FOLDER>/, and that root
# is the only include folder the library hands on. A library therefore sees
# the headers of itself and of what it links, nothing else: an include that
# crosses the layers the wrong way does not compile. Subfolders that hold a
# library of their own (app/core, models/controllers) stay out of the parent's
# root because the parent does not recurse.
#
# Without SOURCES the library builds every .cpp of the folder (recursively
# with RECURSE). The root is made anew at each configure, so a removed header
# leaves no stale link behind; the globs re-run the configure when a file
# comes or goes.
function(oru_add_library)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "RECURSE" "NAME;FOLDER" "SOURCES;DEPS;PRIVATE_DEPS")
  if(NOT ARG_NAME OR NOT ARG_FOLDER)
    message(FATAL_ERROR "oru_add_library needs NAME and FOLDER")
  endif()
  set(dir ${CMAKE_SOURCE_DIR}/src/${ARG_FOLDER})
  if(ARG_RECURSE)
    set(glob GLOB_RECURSE)
  else()
    set(glob GLOB)
  endif()

  if(ARG_SOURCES)
    list(TRANSFORM ARG_SOURCES PREPEND ${dir}/ OUTPUT_VARIABLE sources)
  else()
    file(${glob} sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  endif()
  file(${glob} headers CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*.h)

  set(root ${CMAKE_BINARY_DIR}/include/${ARG_NAME})
  file(REMOVE_RECURSE ${root})
  foreach(header ${headers})
    get_filename_component(header_dir ${root}/${ARG_FOLDER}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${header_dir})
    file(CREATE_LINK ${dir}/${header} ${root}/${ARG_FOLDER}/${header} SYMBOLIC)
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ORU_LIBRARIES ${ARG_NAME})

  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC ${root})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# Fails the configure unless every library made with oru_add_library links
# only libraries below it in `ORDER` (lowest first): the graph stays a DAG
# that follows the layers. A library left out of the order is an error too,
# so a new one has to be given its place.
function(oru_check_layers)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "" "ORDER")
  get_property(libraries GLOBAL PROPERTY ORU_LIBRARIES)
  foreach(library ${libraries})
    list(FIND ARG_ORDER ${library} rank)
    if(rank EQUAL -1)
      message(FATAL_ERROR "${library} has no place in the layer order (oru_check_layers)")
    endif()
    get_target_property(links ${library} LINK_LIBRARIES)
    foreach(link ${links})
      list(FIND ARG_ORDER ${link} link_rank)
      if(link_rank GREATER_EQUAL rank)
        message(FATAL_ERROR "${library} links ${link}, which is not below it in the layer order")
      endif()
    endforeach()
  endforeach()
endfunction()
