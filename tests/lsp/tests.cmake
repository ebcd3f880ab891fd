# Scripted LSP sessions over pipes against the built server.
add_test(NAME lsp_sessions COMMAND ${VORLENT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/lsp_sessions.py $<TARGET_FILE:vl-lsp>)
# A hung session fails instead of blocking the run.
set_tests_properties(lsp_sessions PROPERTIES TIMEOUT 300)
