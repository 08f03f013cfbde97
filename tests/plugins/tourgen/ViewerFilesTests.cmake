# The viewer's files: parameter, skin and gallery files, checked here and by outside parsers (node,
# python3) where the tests find them.
norv_add_tests(norv_tourgen_viewer_tests LABEL tourgen ASAN
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewerJsonTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SkinBuildersTest.cpp
    LINKS norv_tourgen_core)
