# Scripted LSP sessions over pipes against the built server.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME lsp_sessions
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/lsp_sessions.py $<TARGET_FILE:vl-lsp>)
# A hung session fails instead of blocking the run.
set_tests_properties(lsp_sessions PROPERTIES TIMEOUT 300)
