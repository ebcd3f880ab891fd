# The core's modules depend one way: no object of a lower module refers to a
# function or variable that only a higher module defines.
add_test(NAME core_layers
  COMMAND ${VORLENT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_layers.py "$<TARGET_OBJECTS:vorlent_core>"
  COMMAND_EXPAND_LISTS)
