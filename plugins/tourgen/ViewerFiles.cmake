target_sources(norv_tourgen_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ViewerJson.cpp)
