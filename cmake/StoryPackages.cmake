# Builds the story packages from the authored documents in assets/story-src/:
# levels 0 and 1, the topics and the extra story ship in the app
# (assets/story/<name>.st beside the binaries); the levels after them are
# packed into one archive, story_v2.zip, with plain entry names, which the
# services ship in their packaged files (assets/services/files/story/) and
# the app downloads. Their packages are also left in ORU_STORY_V2_DIR for
# the tests and tools that read them one by one. Every heroine
# line is voiced with espeak-ng when it is installed; without it the
# packages still build, silent. Each package is checked before it replaces
# the previous one, so a faulty story fails the build and never ships.
#
# Needs the oru-story target and ORU_ASSETS_OUT.

find_program(ORU_ESPEAK_NG espeak-ng DOC "Text-to-speech program that voices the story lines")
option(ORU_STORY_VOICES "Voice the story lines with espeak-ng when it is found" ON)

set(ORU_STORY_V2_DIR ${CMAKE_BINARY_DIR}/story-v2)

# The story tool's voice options for what `what` builds: espeak-ng's voice,
# or --no-voice (voices turned off, or espeak-ng missing), said once in the
# configure output. Shared by the story packages and the memories'
# narration, so both speak alike.
function(oru_story_voice_args out what)
  if(NOT ORU_STORY_VOICES)
    set(args --no-voice)
    message(STATUS "${what}: voices turned off (ORU_STORY_VOICES), silent")
  elseif(ORU_ESPEAK_NG)
    set(args --voice ${ORU_ESPEAK_NG})
    message(STATUS "${what}: voiced with ${ORU_ESPEAK_NG}")
  else()
    set(args --no-voice)
    message(STATUS "${what}: espeak-ng not found, silent")
  endif()
  set(${out} ${args} PARENT_SCOPE)
endfunction()

function(oru_add_story_packages)
  set(source_dir ${CMAKE_SOURCE_DIR}/assets/story-src)
  set(out_dir ${ORU_ASSETS_OUT}/story)

  oru_story_voice_args(voice_args "Story packages")

  # The main stories that come with the download, in level order.
  set(downloaded level_2 level_3 level_4 level_5 level_6 level_7)
  set(shipped level_0:main level_1:main trigger:trigger extra:extra)
  foreach(name ${downloaded})
    list(APPEND shipped ${name}:main:download)
  endforeach()

  set(packages)
  set(downloaded_packages)
  foreach(entry ${shipped})
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 name)
    list(GET parts 1 kind)
    list(LENGTH parts fields)
    set(source ${source_dir}/${name}.json)
    if(fields GREATER 2)
      set(package ${ORU_STORY_V2_DIR}/${name}.st)
      list(APPEND downloaded_packages ${package})
    else()
      set(package ${out_dir}/${name}.st)
    endif()
    get_filename_component(package_dir ${package} DIRECTORY)
    # Packed and checked under a temporary name: a failed check must not
    # leave a package that looks up to date.
    set(staged ${CMAKE_CURRENT_BINARY_DIR}/story-packages/${name}.st)
    add_custom_command(
      OUTPUT ${package}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${package_dir} ${CMAKE_CURRENT_BINARY_DIR}/story-packages
      COMMAND $<TARGET_FILE:oru-story> pack ${voice_args} ${source} ${staged}
      COMMAND $<TARGET_FILE:oru-story> check --kind ${kind} ${staged}
      COMMAND ${CMAKE_COMMAND} -E rename ${staged} ${package}
      DEPENDS oru-story ${source}
      COMMENT "Packing story ${name}.st"
      VERBATIM)
    list(APPEND packages ${package})
  endforeach()

  # Written beside and renamed into place, so a half-written archive never
  # looks up to date; a fixed time stamp keeps its length the same while
  # the stories stay the same, so the app does not fetch it again.
  set(zip_dir ${ORU_ASSETS_OUT}/services/files/story)
  set(zip ${zip_dir}/story_v2.zip)
  set(entries)
  foreach(package ${downloaded_packages})
    get_filename_component(entry ${package} NAME)
    list(APPEND entries ${entry})
  endforeach()
  add_custom_command(
    OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${zip_dir}
    COMMAND ${CMAKE_COMMAND} -E tar cf ${zip}.new --format=zip "--mtime=2026-01-01 00:00:00Z"
            ${entries}
    COMMAND ${CMAKE_COMMAND} -E rename ${zip}.new ${zip}
    WORKING_DIRECTORY ${ORU_STORY_V2_DIR}
    DEPENDS ${downloaded_packages}
    COMMENT "Packing the downloaded stories into story_v2.zip"
    VERBATIM)
  list(APPEND packages ${zip})

  add_custom_target(oru_story_packages ALL DEPENDS ${packages})
endfunction()

oru_add_story_packages()
