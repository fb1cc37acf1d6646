# The Windows version resource and application manifest, both generated from the version JSON.
#
# Included by a project, it defines velmo_add_version_resource(target json), which generates both
# files at build time and compiles them into the target. Run as a script (cmake -P) with INPUT (the
# JSON), RC and MANIFEST (the files to write), it does the generating.

if(NOT CMAKE_SCRIPT_MODE_FILE)
    set(VELMO_VERSION_RESOURCE_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

    function(velmo_add_version_resource target json)
        set(dir ${CMAKE_CURRENT_BINARY_DIR}/resources)
        set(rc ${dir}/${target}.rc)
        set(manifest ${dir}/${target}.exe.manifest)
        add_custom_command(
            OUTPUT ${rc} ${manifest}
            COMMAND ${CMAKE_COMMAND} -DINPUT=${json} -DRC=${rc} -DMANIFEST=${manifest}
                    -P ${VELMO_VERSION_RESOURCE_SCRIPT}
            DEPENDS ${json} ${VELMO_VERSION_RESOURCE_SCRIPT}
            COMMENT "Generating the version resource and the manifest of ${target}")
        target_sources(${target} PRIVATE ${rc})
        # The resource compiler reads the manifest through the .rc, which CMake cannot see.
        set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${manifest})
    endfunction()
    return()
endif()

cmake_minimum_required(VERSION 3.25)
file(READ ${INPUT} json)

# A 16-bit value written as a JSON number (decimal) or as a quoted hexadecimal text.
function(read_number16 out)
    string(JSON type TYPE "${json}" ${ARGN})
    string(JSON value GET "${json}" ${ARGN})
    if(type STREQUAL "STRING")
        math(EXPR value "0x${value}")
    endif()
    set(${out} ${value} PARENT_SCOPE)
endfunction()

# A hexadecimal text of the fixed information as an .rc number; empty means 0.
function(read_hex out key)
    string(JSON value GET "${json}" FixedFileInfo ${key})
    if(value STREQUAL "")
        set(value 0)
    endif()
    set(${out} 0x${value} PARENT_SCOPE)
endfunction()

function(read_version out key)
    set(numbers)
    foreach(part Major Minor Patch Build)
        string(JSON n GET "${json}" FixedFileInfo ${key} ${part})
        list(APPEND numbers ${n})
    endforeach()
    set(${out} ${numbers} PARENT_SCOPE)
endfunction()

# Four upper-case hexadecimal digits, as language and code page are written in block names.
function(hex4 out value)
    math(EXPR value "${value}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING ${value} 2 -1 digits)
    string(TOUPPER ${digits} digits)
    string(LENGTH ${digits} length)
    while(length LESS 4)
        string(PREPEND digits 0)
        math(EXPR length "${length} + 1")
    endwhile()
    set(${out} ${digits} PARENT_SCOPE)
endfunction()

# A text as an .rc string literal: backslashes escaped, quotes doubled.
function(rc_string out text)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\"\"" text "${text}")
    set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

read_version(file_version FileVersion)
read_version(product_version ProductVersion)
list(JOIN file_version "," file_version_rc)
list(JOIN product_version "," product_version_rc)
list(JOIN file_version "." assembly_version)
read_hex(flags_mask FileFlagsMask)
read_hex(flags FileFlags)
read_hex(file_os FileOS)
read_hex(file_type FileType)
read_hex(file_subtype FileSubType)
read_number16(lang_id VarFileInfo Translation LangID)
read_number16(charset_id VarFileInfo Translation CharsetID)
hex4(lang_hex ${lang_id})
hex4(charset_hex ${charset_id})
math(EXPR primary_lang "${lang_id} & 0x3FF")
math(EXPR sub_lang "${lang_id} >> 10")
string(JSON product_name GET "${json}" StringFileInfo ProductName)

# Only the texts that are not empty, in the order of the JSON.
set(values "")
string(JSON count LENGTH "${json}" StringFileInfo)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    string(JSON key MEMBER "${json}" StringFileInfo ${i})
    string(JSON text GET "${json}" StringFileInfo ${key})
    if(NOT text STREQUAL "")
        rc_string(literal "${text}")
        string(APPEND values "            VALUE \"${key}\", ${literal}\n")
    endif()
endforeach()

file(TO_CMAKE_PATH ${MANIFEST} manifest_path)
set(rc "// Generated from ${INPUT} at build time. Do not edit.
#pragma code_page(65001)

LANGUAGE ${primary_lang}, ${sub_lang}

1 VERSIONINFO
FILEVERSION ${file_version_rc}
PRODUCTVERSION ${product_version_rc}
FILEFLAGSMASK ${flags_mask}
FILEFLAGS ${flags}
FILEOS ${file_os}
FILETYPE ${file_type}
FILESUBTYPE ${file_subtype}
BEGIN
    BLOCK \"StringFileInfo\"
    BEGIN
        BLOCK \"${lang_hex}${charset_hex}\"
        BEGIN
${values}        END
    END
    BLOCK \"VarFileInfo\"
    BEGIN
        VALUE \"Translation\", 0x${lang_hex}, 0x${charset_hex}
    END
END

// RT_MANIFEST, the process's manifest
1 24 \"${manifest_path}\"
")

# Asks for administrator rights; the supportedOS identifiers are Windows 8, 8.1 and 10.
set(manifest "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>
<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">
  <assemblyIdentity type=\"win32\" name=\"${product_name}\" version=\"${assembly_version}\" processorArchitecture=\"amd64\"/>
  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>
      </requestedPrivileges>
    </security>
  </trustInfo>
  <compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">
    <application>
      <!-- Windows 8 -->
      <supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>
      <!-- Windows 8.1 -->
      <supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>
      <!-- Windows 10 and 11 -->
      <supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>
    </application>
  </compatibility>
</assembly>
")

file(WRITE ${RC} "${rc}")
file(WRITE ${MANIFEST} "${manifest}")
