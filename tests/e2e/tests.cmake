# vl-engine end to end: every fixture folder under cases/ is run against the
# built program by one runner.
add_test(NAME e2e_engine
  COMMAND ${VORLENT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/run_e2e.py
          --engine $<TARGET_FILE:vl-engine>
          --cases ${CMAKE_CURRENT_LIST_DIR}/cases)
