# Writes the release's software bill of materials, in CycloneDX 1.6 JSON: every package file, the
# source archive and the .buildinfo files, each with its SHA-256, and for each program what it
# contains (a static program: glibc, or for Windows the MinGW-w64 runtime, and GCC's runtime,
# linked in) or needs (a dynamic one: the libraries its .deb depends on), with their versions,
# licences and package URLs. What it says of each program is read from the CPack settings of the
# build that made it.
#
# Run by packaging/release as:
#   cmake -DDIST=build/dist -DBUILDS="build/release;build/arm64;..." -DSOURCE_ARCHIVE=NAME
#         -DSBOM=NAME -P packaging/sbom/sbom.cmake

cmake_minimum_required(VERSION 3.25)

# VALUE as a JSON string.
function(json_string result value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    set(${result} "\"${value}\"" PARENT_SCOPE)
endfunction()

# Sets MEMBER of the JSON object in the variable OBJECT to the string VALUE.
function(json_set_string object member value)
    json_string(value "${value}")
    string(JSON json SET "${${object}}" ${member} "${value}")
    set(${object} "${json}" PARENT_SCOPE)
endfunction()

# Appends the JSON value ITEM to the array MEMBER of the object in the variable OBJECT, making
# the array where there is none.
function(json_append object member item)
    string(JSON length ERROR_VARIABLE missing LENGTH "${${object}}" ${member})
    if(missing)
        string(JSON json SET "${${object}}" ${member} "[]")
        set(length 0)
    else()
        set(json "${${object}}")
    endif()
    string(JSON json SET "${json}" ${member} ${length} "${item}")
    set(${object} "${json}" PARENT_SCOPE)
endfunction()

# A package URL's version: '+' and the other reserved characters are percent-encoded.
function(purl_version result version)
    string(REPLACE "%" "%25" version "${version}")
    string(REPLACE "+" "%2B" version "${version}")
    string(REPLACE ":" "%3A" version "${version}")
    string(REPLACE "~" "%7E" version "${version}")
    set(${result} "${version}" PARENT_SCOPE)
endfunction()

# A library component: NAME and VERSION (which may be empty), its SPDX licence EXPRESSION, its
# package URL and a DESCRIPTION.
function(library_component result ref name version expression purl description)
    set(component "{}")
    json_set_string(component type library)
    json_set_string(component bom-ref "${ref}")
    json_set_string(component name "${name}")
    if(version)
        json_set_string(component version "${version}")
    endif()
    json_set_string(component description "${description}")
    json_set_string(component purl "${purl}")
    set(licence "{}")
    json_set_string(licence expression "${expression}")
    json_append(component licenses "${licence}")
    set(${result} "${component}" PARENT_SCOPE)
endfunction()

# The component of a file in the release, with its name and SHA-256, for version VERSION.
function(file_component result name description)
    file(SHA256 ${DIST}/${name} sha256)
    set(component "{}")
    json_set_string(component type file)
    json_set_string(component bom-ref "${name}")
    json_set_string(component name "${name}")
    json_set_string(component version "${version}")
    json_set_string(component description "${description}")
    set(hash "{}")
    json_set_string(hash alg SHA-256)
    json_set_string(hash content ${sha256})
    json_append(component hashes "${hash}")
    json_append(component licenses "{\"license\": {\"id\": \"MIT\"}}")
    set(${result} "${component}" PARENT_SCOPE)
endfunction()

# The libraries linked into a static program, as its build's CPack settings name them: a
# component each, appended to the components of the JSON object in the variable OBJECT, with
# bom-refs under REF.
function(static_libraries object ref)
    set(json "${${object}}")
    foreach(library LIBC RUNTIME)
        set(source ${CPACK_SEQUENCE_REPORT_${library}_SOURCE})
        set(source_version ${CPACK_SEQUENCE_REPORT_${library}_SOURCE_VERSION})
        set(package ${CPACK_SEQUENCE_REPORT_${library}_PACKAGE})
        string(CONCAT description "${CPACK_SEQUENCE_REPORT_${library}_NAME}, linked into"
            " the program from the Debian package ${package}"
            " ${CPACK_SEQUENCE_REPORT_${library}_VERSION}")
        # A package built from another's source (MinGW-w64's GCC runtime, from gcc-12)
        # contains that source's version: the component is that source.
        if(CPACK_SEQUENCE_REPORT_${library}_BUILT_FROM MATCHES "^([^ ]+) \\(= ([^)]+)\\)$")
            string(APPEND description ", of the source package ${source} ${source_version}")
            set(source ${CMAKE_MATCH_1})
            set(source_version ${CMAKE_MATCH_2})
        endif()
        string(REGEX REPLACE ":.*" "" package_name "${package}")
        # "PACKAGE:ARCH VERSION (the archive has NEWER)", or where the archive had no candidate
        # "PACKAGE:ARCH VERSION (the archive offers no candidate, ...)", separated by "; ".
        string(REPLACE "; " ";" stale "${CPACK_SEQUENCE_REPORT_OUTDATED_RUNTIME}")
        foreach(item IN LISTS stale)
            string(FIND "${item}" "${package_name}:" at)
            if(at EQUAL 0 AND item MATCHES "\\(the archive has ([^)]+)\\)$")
                string(APPEND description "; older than the archive's ${CMAKE_MATCH_1} when"
                    " the release was made, which it was allowed to link"
                    " (--allow-outdated-runtime)")
            elseif(at EQUAL 0 AND item MATCHES "\\(the archive offers no candidate")
                string(APPEND description "; the archive offered no candidate when the release"
                    " was made, so whether it is the newest is not known, and the release was"
                    " allowed to link it all the same (--allow-outdated-runtime)")
            endif()
        endforeach()
        string(APPEND description ".")
        purl_version(purl_version "${source_version}")
        library_component(contained "${ref}#${source}" ${source} ${source_version}
            "${CPACK_SEQUENCE_REPORT_${library}_LICENCE}"
            "pkg:deb/debian/${source}@${purl_version}?arch=source" "${description}")
        json_append(json components "${contained}")
    endforeach()
    set(${object} "${json}" PARENT_SCOPE)
endfunction()

foreach(variable DIST BUILDS SOURCE_ARCHIVE SBOM)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "sbom.cmake needs -D${variable}=...")
    endif()
endforeach()

# Every date in the release is SOURCE_DATE_EPOCH, which packaging/release sets.
string(TIMESTAMP timestamp "%Y-%m-%dT%H:%M:%SZ" UTC)

set(bom "{}")
set(libraries "")
foreach(build IN LISTS BUILDS)
    # Each build's own settings, read afresh.
    get_cmake_property(variables VARIABLES)
    list(FILTER variables INCLUDE REGEX "^CPACK_")
    foreach(variable IN LISTS variables)
        unset(${variable})
    endforeach()
    include(${build}/CPackConfig.cmake)
    set(version ${CPACK_PACKAGE_VERSION})
    set(architecture ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
    set(build_of_${architecture} ${build})
    set(name ${CPACK_PACKAGE_NAME})
    set(files "")
    foreach(file IN ITEMS
            "${name}_${version}_${architecture}.deb"
            "${name}-${version}-1.${CPACK_RPM_PACKAGE_ARCHITECTURE}.rpm"
            "${CPACK_PACKAGE_FILE_NAME}.tar.gz"
            "${CPACK_PACKAGE_FILE_NAME}.zip"
            "${CPACK_PACKAGE_FILE_NAME}.msi")
        if(EXISTS ${DIST}/${file})
            list(APPEND files ${file})
        endif()
    endforeach()
    if(NOT files)
        message(FATAL_ERROR "No package of ${build} in ${DIST}")
    endif()

    foreach(file IN LISTS files)
        file_component(component ${file} "The package of ${name} ${version} for ${architecture}.")
        if(CPACK_SEQUENCE_REPORT_STATIC)
            # What is linked into the program, as its Built-Using and its notice name it.
            static_libraries(component "${file}")
        else()
            # What the program needs at run time: the libraries its .deb depends on, at the
            # version it was built and tested with. CycloneDX 1.6 has no version ranges, so the
            # range of the .deb's Depends is given in words.
            set(depends "")
            if(EXISTS ${DIST}/${name}_${version}_${architecture}.deb)
                execute_process(
                    COMMAND dpkg-deb --field ${DIST}/${name}_${version}_${architecture}.deb Depends
                    OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
                string(REPLACE ", " ";" depends "${depends}")
            endif()
            set(needs "{}")
            json_set_string(needs ref "${file}")
            string(JSON needs SET "${needs}" dependsOn "[]")
            set(index 0)
            foreach(package licence IN ZIP_LISTS CPACK_SEQUENCE_REPORT_LIBRARY_PACKAGES
                                                  CPACK_SEQUENCE_REPORT_LIBRARY_LICENCES)
                string(REGEX REPLACE ":.*" "" package_name ${package})
                execute_process(COMMAND dpkg-query ${CPACK_SEQUENCE_REPORT_LIBRARY_ADMINDIR} --show --showformat=\${Version} ${package}
                    OUTPUT_VARIABLE installed ERROR_QUIET)
                set(range "")
                foreach(dependency IN LISTS depends)
                    if(dependency MATCHES "^([^ ]+)" AND CMAKE_MATCH_1 STREQUAL package_name)
                        set(range "${dependency}")
                    endif()
                endforeach()
                if(installed)
                    purl_version(purl_version "${installed}")
                    set(purl "pkg:deb/debian/${package_name}@${purl_version}?arch=${architecture}")
                    set(description "Needed at run time; the program was built with ${installed}")
                else()
                    # Not installed through multiarch: the program was built with the cross
                    # toolchain's copy, which Debian names PACKAGE-ARCH-cross.
                    set(cross ${package_name}-${architecture}-cross)
                    execute_process(COMMAND dpkg-query --show --showformat=\${Version} ${cross}
                        OUTPUT_VARIABLE installed ERROR_QUIET)
                    set(purl "pkg:deb/debian/${package_name}?arch=${architecture}")
                    if(installed)
                        string(CONCAT description "Needed at run time; this machine had no"
                            " ${package}, so the program was built with the cross toolchain's"
                            " copy, ${cross} ${installed}, whose version this is")
                    else()
                        set(description "Needed at run time; this machine had no ${package}")
                    endif()
                endif()
                if(range)
                    string(APPEND description "; the .deb depends on ${range}")
                endif()
                string(APPEND description ".")
                if(NOT purl IN_LIST libraries)
                    list(APPEND libraries ${purl})
                    library_component(library "${purl}" ${package_name} "${installed}"
                        "${licence}" "${purl}" "${description}")
                    json_append(bom components "${library}")
                endif()
                json_string(ref "${purl}")
                string(JSON needs SET "${needs}" dependsOn ${index} "${ref}")
                math(EXPR index "${index} + 1")
            endforeach()
            json_append(bom dependencies "${needs}")
        endif()
        json_append(bom components "${component}")
    endforeach()
endforeach()

# The container images: the layout archive, holding an image of each static Linux program,
# each by its manifest's digest and platform, with what its program contains.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/targets.cmake)
set(layout ${name}-${version}-oci.tar)
if(EXISTS ${DIST}/${layout})
    execute_process(COMMAND tar -xOf ${DIST}/${layout} ./index.json
        OUTPUT_VARIABLE index_json COMMAND_ERROR_IS_FATAL ANY)
    string(JSON index_digest GET "${index_json}" manifests 0 digest)
    string(REPLACE "sha256:" "" index_hex ${index_digest})
    execute_process(COMMAND tar -xOf ${DIST}/${layout} ./blobs/sha256/${index_hex}
        OUTPUT_VARIABLE index COMMAND_ERROR_IS_FATAL ANY)
    string(CONCAT description "The container images of ${name} ${version}, as an OCI image"
        " layout whose index, localhost/${name}:${version}, is ${index_digest}.")
    file_component(images ${layout} "${description}")
    string(JSON count LENGTH "${index}" manifests)
    math(EXPR last "${count} - 1")
    sequence_report_target_names(targets)
    foreach(at RANGE ${last})
        string(JSON digest GET "${index}" manifests ${at} digest)
        string(JSON platform GET "${index}" manifests ${at} platform architecture)
        set(target "")
        foreach(candidate IN LISTS targets)
            sequence_report_target_facts(${candidate})
            sequence_report_target_image(oci variant)
            if(oci STREQUAL platform)
                set(target ${candidate})
            endif()
        endforeach()
        if(NOT target OR NOT DEFINED build_of_${target})
            message(FATAL_ERROR "${layout} holds an image for ${platform}, of no build here")
        endif()
        # That target's settings, read afresh.
        get_cmake_property(variables VARIABLES)
        list(FILTER variables INCLUDE REGEX "^CPACK_")
        foreach(variable IN LISTS variables)
            unset(${variable})
        endforeach()
        include(${build_of_${target}}/CPackConfig.cmake)
        string(REPLACE "sha256:" "" hex ${digest})
        set(image "{}")
        json_set_string(image type container)
        json_set_string(image bom-ref "${layout}#${platform}")
        json_set_string(image name ${name})
        json_set_string(image version ${version})
        string(CONCAT description "The image for linux/${platform}: the program of"
            " ${name}-${version}-Linux-${target}.tar.gz, with its notice and licences.")
        json_set_string(image description "${description}")
        json_set_string(image purl
            "pkg:oci/${name}@sha256%3A${hex}?arch=${platform}&repository_url=localhost/${name}&tag=${version}")
        set(hash "{}")
        json_set_string(hash alg SHA-256)
        json_set_string(hash content ${hex})
        json_append(image hashes "${hash}")
        static_libraries(image "${layout}#${platform}")
        json_append(images components "${image}")
    endforeach()
    json_append(bom components "${images}")
endif()

file_component(source ${SOURCE_ARCHIVE} "The source of ${name} ${version}.")
json_append(bom components "${source}")
# The source packages that distributions build from it.
set(source_packages
    "${name}_${version}.orig.tar.gz|The source archive, as the Debian source package's upstream tarball."
    "${name}_${version}-1.debian.tar.xz|The Debian packaging of ${name} ${version}."
    "${name}_${version}-1.dsc|The Debian source package of ${name} ${version}."
    "${name}-${version}-1.src.rpm|The source RPM of ${name} ${version}."
    "PKGBUILD|The Arch Linux build script of ${name} ${version}, for the source archive.")
foreach(entry IN LISTS source_packages)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 file)
    list(GET entry 1 description)
    if(EXISTS ${DIST}/${file})
        file_component(component ${file} "${description}")
        json_append(bom components "${component}")
    endif()
endforeach()

# The build information of each part of the release (packaging/buildinfo): how its files were
# made, and of which Debian packages.
file(GLOB buildinfos ${DIST}/${name}_${version}_*.buildinfo)
list(SORT buildinfos)
foreach(path IN LISTS buildinfos)
    get_filename_component(file ${path} NAME)
    string(REPLACE "${name}_${version}_" "" part "${file}")
    string(REPLACE ".buildinfo" "" part "${part}")
    if(part STREQUAL "source")
        set(part "the source packages")
    elseif(part STREQUAL "images")
        set(part "the container images")
    else()
        set(part "the packages for ${part}")
    endif()
    string(CONCAT description "How ${part} of ${name} ${version} were built: their files'"
        " checksums, the Debian packages that the build used, at their versions, and its"
        " environment, as a Debian .buildinfo.")
    file_component(component ${file} "${description}")
    json_append(bom components "${component}")
endforeach()

# The metadata, and a serial number that is the same for the same release: a name-based UUID
# from the SHA-256 of the components.
set(product "{}")
json_set_string(product type application)
json_set_string(product bom-ref "${name}@${version}")
json_set_string(product name ${name})
json_set_string(product version ${version})
# The summary is a package synopsis, which by Debian's rules has no full stop.
json_set_string(product description "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}.")
json_append(product licenses "{\"license\": {\"id\": \"MIT\"}}")
set(metadata "{}")
json_set_string(metadata timestamp ${timestamp})
string(JSON metadata SET "${metadata}" component "${product}")

string(JSON all GET "${bom}" components)
string(SHA256 digest "${all}")
string(UUID serial NAMESPACE 6ba7b811-9dad-11d1-80b4-00c04fd430c8 NAME ${digest} TYPE SHA1)

json_set_string(bom bomFormat CycloneDX)
json_set_string(bom specVersion 1.6)
json_set_string(bom serialNumber urn:uuid:${serial})
string(JSON bom SET "${bom}" version 1)
string(JSON bom SET "${bom}" metadata "${metadata}")
file(WRITE ${DIST}/${SBOM} "${bom}\n")
