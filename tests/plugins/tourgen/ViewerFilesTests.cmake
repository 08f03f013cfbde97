# The viewer's files: parameter, skin and gallery files, checked here and by outside parsers (node,
# python3) where the tests find them.
norv_add_tests(norv_tourgen_viewer_tests LABEL tourgen ASAN
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewerJsonTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SkinBuildersTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ViewerParamsTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/GalleryFileTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/OutsideParsersTest.cpp
    LINKS norv_tourgen_core)
target_compile_definitions(norv_tourgen_viewer_tests PRIVATE
    NORV_VIEWER_CHECK_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/check_viewer_files.js"
    NORV_VIEWER_SCRIPT_CHECK="${CMAKE_CURRENT_LIST_DIR}/check_viewer_script.js"
    NORV_VIEWER_SCRIPT="${CMAKE_SOURCE_DIR}/plugins/tourgen/viewer/quilloViewer.js")
