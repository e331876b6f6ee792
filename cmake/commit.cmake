# Run at every build: writes OUT with the checkout's commit (git describe
# --always --dirty; "unknown" outside a checkout or without git), and only
# when it changed, so that a build at the same commit recompiles nothing.
set(commit "unknown")
if(GIT_EXECUTABLE)
  execute_process(COMMAND "${GIT_EXECUTABLE}" describe --always --dirty
    WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE described OUTPUT_VARIABLE described_commit
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(described EQUAL 0 AND NOT described_commit STREQUAL "")
    set(commit "${described_commit}")
  endif()
endif()
set(text "// Written by the build: the commit the program was built from.\n#define KELVORA_COMMIT \"${commit}\"\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
