# Writes version_build.h from git at build time, touching it only when the text changes.
execute_process(COMMAND git rev-parse --short=8 HEAD WORKING_DIRECTORY ${SRC} OUTPUT_VARIABLE DOVA_GIT_HASH
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND git rev-parse --abbrev-ref HEAD WORKING_DIRECTORY ${SRC} OUTPUT_VARIABLE DOVA_GIT_BRANCH
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND git status --porcelain --untracked-files=no WORKING_DIRECTORY ${SRC}
  OUTPUT_VARIABLE DOVA_GIT_STATUS ERROR_QUIET)
execute_process(COMMAND git log -1 --format=%cd --date=format:%d-%m-%Y WORKING_DIRECTORY ${SRC}
  OUTPUT_VARIABLE DOVA_BUILD_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT DOVA_GIT_HASH)
  set(DOVA_GIT_HASH "unknown")
endif()
if(NOT DOVA_GIT_BRANCH)
  set(DOVA_GIT_BRANCH "unknown")
endif()
if(NOT DOVA_BUILD_DATE)
  string(TIMESTAMP DOVA_BUILD_DATE "%d-%m-%Y")
endif()
if(DOVA_GIT_STATUS)
  set(DOVA_GIT_DIRTY true)
else()
  set(DOVA_GIT_DIRTY false)
endif()
set(DOVA_GIT_ORIGIN "local")
configure_file(${IN} ${OUT}.tmp @ONLY)
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
