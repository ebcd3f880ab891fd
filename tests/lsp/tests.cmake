# Scripted LSP sessions over pipes against the built server.
add_test(NAME lsp_sessions COMMAND ${VORLENT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/lsp_sessions.py $<TARGET_FILE:vl-lsp>)
# A hung session fails instead of blocking the run.
set_tests_properties(lsp_sessions PROPERTIES TIMEOUT 300)
# One long session of 10,000 mixed messages: every request answered once,
# memory flat. Under a sanitizer freed memory sits in quarantine, so RSS says
# nothing there.
if(VORLENT_SANITIZE OR VORLENT_TSAN)
  set(lsp_load_rss_check --no-rss-check)
endif()
add_test(NAME lsp_load
  COMMAND ${VORLENT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/lsp_load.py $<TARGET_FILE:vl-lsp> ${lsp_load_rss_check})
# Its own run takes seconds; the limit only catches a hang.
set_tests_properties(lsp_load PROPERTIES TIMEOUT 120)
