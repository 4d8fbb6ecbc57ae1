# Signed copies of the UEFI programs for the USB stick (target zeksigned)
# and the certificate it carries, ZEK.CER, made where the stick is
# (forms/biosboot/CMakeLists.txt includes this). PCs with Secure Boot start
# the stick through the loader that Linux distributions ship (Debian's
# shim-signed), which runs programs signed by a key that the PC's owner has
# enrolled. A release
# is signed with the maintainer's key and certificate (PEM files, kept out
# of the tree): -DZEK_SIGN_KEY=... -DZEK_SIGN_CERT=.... Without them the
# build makes a key pair of its own in the build directory, once.
set(ZEK_SIGN_KEY "" CACHE FILEPATH "Private key (PEM) that signs the USB stick's UEFI programs")
set(ZEK_SIGN_CERT "" CACHE FILEPATH "Its certificate (PEM), which the stick carries as ZEK.CER")
if(ZEK_SIGN_KEY STREQUAL "" AND ZEK_SIGN_CERT STREQUAL "")
    set(zek_key_dir ${CMAKE_BINARY_DIR}/signing)
    set(zek_sign_key ${zek_key_dir}/zek.key)
    set(zek_sign_cert ${zek_key_dir}/zek.crt)
    if(NOT EXISTS ${zek_sign_key} OR NOT EXISTS ${zek_sign_cert})
        file(MAKE_DIRECTORY ${zek_key_dir})
        # For code signing alone: the loader skips a certificate that is
        # also for kernel modules. Its name tells keys apart: the day it was
        # made and the start of the SHA-256 of its public key.
        set(zek_cert_options -x509 -sha256 -days 3650
            -addext "basicConstraints=critical,CA:FALSE"
            -addext "keyUsage=critical,digitalSignature"
            -addext "extendedKeyUsage=codeSigning")
        execute_process(
            COMMAND ${ZEK_OPENSSL} req ${zek_cert_options} -newkey rsa:2048 -nodes
                    -subj "/CN=ZEK" -keyout ${zek_sign_key} -out ${zek_sign_cert}
            RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
        if(NOT failed)
            execute_process(
                COMMAND ${ZEK_OPENSSL} pkey -in ${zek_sign_key} -pubout -outform DER
                        -out ${zek_key_dir}/public.der
                RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
        endif()
        if(NOT failed)
            file(SHA256 ${zek_key_dir}/public.der zek_public)
            string(SUBSTRING ${zek_public} 0 8 zek_public)
            string(TIMESTAMP zek_made "%Y-%m-%d" UTC)
            execute_process(
                COMMAND ${ZEK_OPENSSL} req ${zek_cert_options} -new -key ${zek_sign_key}
                        -subj "/CN=ZEK ${PROJECT_VERSION} build key ${zek_made} ${zek_public}"
                        -out ${zek_sign_cert}
                RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
        endif()
        if(failed)
            file(REMOVE ${zek_sign_key} ${zek_sign_cert})
            message(FATAL_ERROR "openssl could not make the signing key in ${zek_key_dir}")
        endif()
    endif()
elseif(EXISTS "${ZEK_SIGN_KEY}" AND EXISTS "${ZEK_SIGN_CERT}")
    set(zek_sign_key ${ZEK_SIGN_KEY})
    set(zek_sign_cert ${ZEK_SIGN_CERT})
else()
    message(FATAL_ERROR "ZEK_SIGN_KEY and ZEK_SIGN_CERT name the signing key and its "
                        "certificate, both or neither")
endif()

# The certificate's name and SHA-1 fingerprint, which the key manager shows
# before it enrols the key: printed, and kept beside the stick as ZEK.SHA1.
execute_process(
    COMMAND ${ZEK_OPENSSL} x509 -in ${zek_sign_cert} -noout -subject -fingerprint -sha1
    OUTPUT_VARIABLE zek_cert_id OUTPUT_STRIP_TRAILING_WHITESPACE)
file(WRITE ${CMAKE_BINARY_DIR}/ZEK.SHA1 "${zek_cert_id}\n")
string(REPLACE "\n" "; " zek_cert_id "${zek_cert_id}")
message(STATUS "The USB stick's key: ${zek_cert_id}")

foreach(pair "${ZEK_EFI}=${ZEK_EFI_SIGNED}" "${ZEK_BOOTX64}=${ZEK_BOOTX64_SIGNED}"
             "${ZEK_BOOTIA32}=${ZEK_BOOTIA32_SIGNED}" "${ZEK_BOOTAA64}=${ZEK_BOOTAA64_SIGNED}")
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 in)
    list(GET pair 1 out)
    get_filename_component(name ${out} NAME)
    add_custom_command(
        OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${ZEK_SIGNED_DIR}
        COMMAND ${ZEK_SBSIGN} --key ${zek_sign_key} --cert ${zek_sign_cert}
                --output ${out} ${in}
        DEPENDS ${in} ${zek_sign_key} ${zek_sign_cert}
        COMMENT "UEFI: signing ${name}"
        VERBATIM)
endforeach()
# The certificate as the key manager enrols it from the stick: DER.
add_custom_command(
    OUTPUT ${ZEK_CER}
    COMMAND ${ZEK_OPENSSL} x509 -in ${zek_sign_cert} -outform DER -out ${ZEK_CER}
    DEPENDS ${zek_sign_cert}
    COMMENT "UEFI: the certificate ZEK.CER"
    VERBATIM)
add_custom_target(zeksigned ALL DEPENDS ${ZEK_EFI_SIGNED} ${ZEK_BOOTX64_SIGNED}
                  ${ZEK_BOOTIA32_SIGNED} ${ZEK_BOOTAA64_SIGNED} ${ZEK_CER})
add_dependencies(zeksigned zekefi)
