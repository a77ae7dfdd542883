# Read by CTest after the discovered tests: gives each of them the labels x11 and tsan (a list
# that gtest_discover_tests cannot pass through its PROPERTIES).
foreach(test IN LISTS x11_integration_tests_TESTS)
  set_tests_properties("${test}" PROPERTIES LABELS "x11;tsan")
endforeach()
