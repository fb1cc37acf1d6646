# Writes OUTPUT, a wixl source with the component group RootDirPages: every file under PAGES_DIR
# (the console pages as the build tree holds them), in the same folders under INSTALLDIR. File
# sources are written relative to BASE_DIR, the folder wixl runs in. Run with cmake -P at build
# time, so the group always matches the folder.
cmake_minimum_required(VERSION 3.25)

if(EXISTS ${PAGES_DIR})
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${PAGES_DIR} ${PAGES_DIR}/*)
    list(SORT files)
else()
    set(files)
endif()

# Identifiers from the path's hash: unique, stable and always valid.
function(id_of out kind path)
    string(MD5 hash "${path}")
    string(SUBSTRING ${hash} 0 24 hash)
    set(${out} ${kind}${hash} PARENT_SCOPE)
endfunction()

function(xml_escape out text)
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE ">" "&gt;" text "${text}")
    string(REPLACE "\"" "&quot;" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The folder that holds a path, "." for INSTALLDIR itself.
function(parent_of out path)
    get_filename_component(parent "${path}" DIRECTORY)
    if(parent STREQUAL "")
        set(parent .)
    endif()
    set(${out} "${parent}" PARENT_SCOPE)
endfunction()

# One DirectoryRef per folder, parents first; each folder's files as components in it.
set(folders "")
foreach(file IN LISTS files)
    get_filename_component(folder "${file}" DIRECTORY)
    while(NOT folder STREQUAL "" AND NOT "${folder}" IN_LIST folders)
        list(APPEND folders "${folder}")
        get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
endforeach()
list(SORT folders)

file(RELATIVE_PATH source_prefix ${BASE_DIR} ${PAGES_DIR})
set(body "")
set(refs "")
set(all_folders . ${folders})
foreach(folder IN LISTS all_folders)
    if(folder STREQUAL ".")
        set(folder_id INSTALLDIR)
    else()
        id_of(folder_id d "${folder}")
    endif()
    set(entries "")
    # Sub-folders of this folder.
    foreach(sub IN LISTS folders)
        parent_of(parent "${sub}")
        if(parent STREQUAL folder)
            id_of(sub_id d "${sub}")
            get_filename_component(name "${sub}" NAME)
            xml_escape(name "${name}")
            string(APPEND entries "      <Directory Id=\"${sub_id}\" Name=\"${name}\"/>\n")
        endif()
    endforeach()
    foreach(file IN LISTS files)
        parent_of(parent "${file}")
        if(parent STREQUAL folder)
            id_of(component_id c "${file}")
            id_of(file_id f "${file}")
            get_filename_component(name "${file}" NAME)
            xml_escape(name "${name}")
            xml_escape(source "${source_prefix}/${file}")
            string(APPEND entries
                "      <Component Id=\"${component_id}\" Guid=\"*\" Win64=\"yes\">\n"
                "        <File Id=\"${file_id}\" Name=\"${name}\" Source=\"${source}\" KeyPath=\"yes\"/>\n"
                "      </Component>\n")
            string(APPEND refs "      <ComponentRef Id=\"${component_id}\"/>\n")
        endif()
    endforeach()
    if(NOT entries STREQUAL "")
        string(APPEND body "    <DirectoryRef Id=\"${folder_id}\">\n${entries}    </DirectoryRef>\n")
    endif()
endforeach()

file(WRITE ${OUTPUT} "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<!-- Generated at build time from ${PAGES_DIR}. Do not edit. -->
<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">
  <Fragment>
${body}    <ComponentGroup Id=\"RootDirPages\">
${refs}    </ComponentGroup>
  </Fragment>
</Wix>
")
