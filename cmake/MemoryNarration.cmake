# Narrates every memory card of the database seed at build time: one clip
# per memory, ${ORU_ASSETS_OUT}/Audio/Memory/memory_<id>.wav, spoken from
# the seed's _textContent by the story tool with the voice of the story
# lines (oru_story_voice_args of StoryPackages.cmake), so text and narration cannot drift apart. Without espeak-ng (or
# with ORU_STORY_VOICES off) each memory still gets a short silent clip
# under its name, so the album never meets a missing one.
#
# The tool writes each clip aside and renames it into place; the stamp is
# touched only after it succeeded, so a failed run is repeated by the next
# build. Needs the oru-story target, ORU_ASSETS_OUT, ORU_DB_SEED,
# StoryPackages.cmake and the oru_assets target.

function(oru_add_memory_narration)
  set(out_dir ${ORU_ASSETS_OUT}/Audio/Memory)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/memory-narration.stamp)

  oru_story_voice_args(voice_args "Memory narration")

  add_custom_command(
    OUTPUT ${stamp}
    COMMAND $<TARGET_FILE:oru-story> narrate ${voice_args} ${ORU_DB_SEED} ${out_dir}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS oru-story ${ORU_DB_SEED}
    COMMENT "Narrating the memories into Audio/Memory"
    VERBATIM)
  add_custom_target(oru_memory_narration ALL DEPENDS ${stamp})
  # The app and the tests read the clips with the other packaged assets.
  add_dependencies(oru_assets oru_memory_narration)
endfunction()

oru_add_memory_narration()
