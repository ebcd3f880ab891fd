# The CSV tests also drive the loader's internal read sizes.
target_include_directories(csv_test PRIVATE ${PROJECT_SOURCE_DIR}/core/src)
