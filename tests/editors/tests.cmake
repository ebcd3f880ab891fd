# The README's Neovim setup, run in a real (headless) Neovim against the
# built vl-lsp.
add_test(NAME editor_neovim_completion
  COMMAND ${VORLENT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/nvim_completion.py
          --readme ${CMAKE_SOURCE_DIR}/README.md --lsp $<TARGET_FILE:vl-lsp>)
set_tests_properties(editor_neovim_completion PROPERTIES TIMEOUT 90)
