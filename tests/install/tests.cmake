# `cmake --install` into a fresh prefix: both programs land in PREFIX/bin and
# run from there.
add_test(NAME install_prefix
  COMMAND ${VORLENT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_install.py
          --cmake ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --root ${CMAKE_SOURCE_DIR}
          --engine $<TARGET_FILE:vl-engine>)
set_tests_properties(install_prefix PROPERTIES TIMEOUT 120)
