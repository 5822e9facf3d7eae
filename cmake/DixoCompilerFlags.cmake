add_library(dixo_flags INTERFACE)
target_compile_options(dixo_flags INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wformat=2
    $<$<BOOL:${DIXO_WERROR}>:-Werror>)
target_compile_definitions(dixo_flags INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING QT_STRICT_ITERATORS
    $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
# Hardening for a program that handles secrets and runs all day.
target_compile_options(dixo_flags INTERFACE -fstack-protector-strong -fPIE)
target_link_options(dixo_flags INTERFACE -Wl,-z,relro -Wl,-z,now -pie)

if(DIXO_SANITIZE)
    target_compile_options(dixo_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(dixo_flags INTERFACE -fsanitize=address,undefined)
endif()
