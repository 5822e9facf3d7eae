add_library(dixo_flags INTERFACE)
target_compile_options(dixo_flags INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wformat=2
    $<$<BOOL:${DIXO_WERROR}>:-Werror>)
target_compile_definitions(dixo_flags INTERFACE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)

# Product code spells out every text conversion; tests may use plain literals.
add_library(dixo_strict_strings INTERFACE)
target_compile_definitions(dixo_strict_strings INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING QT_STRICT_ITERATORS)
# Hardening for a program that handles secrets and runs all day.
target_compile_options(dixo_flags INTERFACE -fstack-protector-strong)
target_link_options(dixo_flags INTERFACE -Wl,-z,relro -Wl,-z,now)

if(DIXO_SANITIZE)
    target_compile_options(dixo_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(dixo_flags INTERFACE -fsanitize=address,undefined)
endif()
