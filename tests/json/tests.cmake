# The JSON reader and file tests also drive the internal chunk and read sizes.
target_include_directories(value_test PRIVATE ${PROJECT_SOURCE_DIR}/core/src)
target_include_directories(json_file_test PRIVATE ${PROJECT_SOURCE_DIR}/core/src)
