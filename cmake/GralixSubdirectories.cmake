# gralix_add_subdirectories()
# Adds every folder right below the current source folder that has a CMakeLists.txt. The list
# is checked again at every build, so a folder added later joins an existing build tree.
macro(gralix_add_subdirectories)
    file(GLOB gralix_subdir_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
    foreach(gralix_subdir_list IN LISTS gralix_subdir_lists)
        get_filename_component(gralix_subdir ${gralix_subdir_list} DIRECTORY)
        add_subdirectory(${gralix_subdir})
    endforeach()
endmacro()
