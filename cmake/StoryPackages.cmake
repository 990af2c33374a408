# Builds the shipped story packages, assets/story/<name>.st beside the
# binaries, from the authored documents in assets/story-src/. Every heroine
# line is voiced with espeak-ng when it is installed; without it the
# packages still build, silent. Each package is checked before it replaces
# the previous one, so a faulty story fails the build and never ships.
#
# Needs the oru-story target and ORU_ASSETS_OUT.

find_program(ORU_ESPEAK_NG espeak-ng DOC "Text-to-speech program that voices the story lines")
option(ORU_STORY_VOICES "Voice the story lines with espeak-ng when it is found" ON)

function(oru_add_story_packages)
  set(source_dir ${CMAKE_SOURCE_DIR}/assets/story-src)
  set(out_dir ${ORU_ASSETS_OUT}/story)

  if(NOT ORU_STORY_VOICES)
    set(voice_args --no-voice)
    message(STATUS "Story packages: voices turned off (ORU_STORY_VOICES)")
  elseif(ORU_ESPEAK_NG)
    set(voice_args --voice ${ORU_ESPEAK_NG})
    message(STATUS "Story packages: voiced with ${ORU_ESPEAK_NG}")
  else()
    set(voice_args --no-voice)
    message(STATUS "Story packages: espeak-ng not found, the lines stay silent")
  endif()

  set(packages)
  foreach(entry level_0:main level_1:main level_2:main level_3:main level_4:main trigger:trigger
                extra:extra)
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 name)
    list(GET parts 1 kind)
    set(source ${source_dir}/${name}.json)
    set(package ${out_dir}/${name}.st)
    # Packed and checked under a temporary name: a failed check must not
    # leave a package that looks up to date.
    set(staged ${CMAKE_CURRENT_BINARY_DIR}/story-packages/${name}.st)
    add_custom_command(
      OUTPUT ${package}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir} ${CMAKE_CURRENT_BINARY_DIR}/story-packages
      COMMAND $<TARGET_FILE:oru-story> pack ${voice_args} ${source} ${staged}
      COMMAND $<TARGET_FILE:oru-story> check --kind ${kind} ${staged}
      COMMAND ${CMAKE_COMMAND} -E rename ${staged} ${package}
      DEPENDS oru-story ${source}
      COMMENT "Packing story ${name}.st"
      VERBATIM)
    list(APPEND packages ${package})
  endforeach()

  add_custom_target(oru_story_packages ALL DEPENDS ${packages})
endfunction()

oru_add_story_packages()
