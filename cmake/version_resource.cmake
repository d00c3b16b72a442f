# quorvel_version_resource(TARGET DESCRIPTION): gives a Windows program its
# version resource (cmake/version.rc.in): the product's name, the version of
# project(), the given description, the copyright line of LICENSE.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE QUORVEL_RC_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) [0-9]+ " "" QUORVEL_RC_COMPANY "${QUORVEL_RC_COPYRIGHT}")

function(quorvel_version_resource target description)
  set(QUORVEL_RC_DESCRIPTION "${description}")
  # The program's file name: the target's OUTPUT_NAME where it has one.
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(QUORVEL_RC_NAME ${name})
  set(QUORVEL_RC_FILE ${name}.exe)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
