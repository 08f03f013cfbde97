target_sources(norv_tourgen_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ViewerJson.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinStrings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ToolbarButtons.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinElements.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StandaloneButtons.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ViewerEvents.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ViewerHotspots.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ViewerParams.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GalleryFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SceneList.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MissingScenes.cpp)

# The tour file formats of other viewers, one file each, around the one scene graph.
target_sources(norv_tourgen_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/formats/TourGraph.cpp
    ${CMAKE_CURRENT_LIST_DIR}/formats/FormatFiles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/formats/TourFormats.cpp
    ${CMAKE_CURRENT_LIST_DIR}/formats/TourPlanFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/formats/PannellumFormat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/formats/MarzipanoFormat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/formats/KrpanoFormat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/formats/PsvFormat.cpp)
