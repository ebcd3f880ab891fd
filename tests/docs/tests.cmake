# The examples of the user documents are run, and what the documents show
# must be what the programs print.
add_test(NAME docs_examples
  COMMAND ${VORLENT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_docs.py
          --engine $<TARGET_FILE:vl-engine> --root ${CMAKE_SOURCE_DIR}
          README.md docs/LANGUAGE.md docs/ARCHITECTURE.md)
set_tests_properties(docs_examples PROPERTIES TIMEOUT 300)

# The README's HTTP sources with paging, against a local stand-in for the
# made-up API they name.
add_test(NAME docs_http_examples
  COMMAND ${VORLENT_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_http_examples.py
          --engine $<TARGET_FILE:vl-engine> --readme ${CMAKE_SOURCE_DIR}/README.md)
set_tests_properties(docs_http_examples PROPERTIES TIMEOUT 120)
