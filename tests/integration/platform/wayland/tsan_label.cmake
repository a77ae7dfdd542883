# Read by CTest after the discovered tests: gives each of them the labels wayland and tsan (a
# list that gtest_discover_tests cannot pass through its PROPERTIES).
foreach(test IN LISTS wayland_integration_tests_TESTS)
  set_tests_properties("${test}" PROPERTIES LABELS "wayland;tsan")
endforeach()
