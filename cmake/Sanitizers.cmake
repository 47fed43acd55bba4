# AddressSanitizer with UndefinedBehaviorSanitizer (scripts/test.sh --sanitize), or ThreadSanitizer for the
# tests whose threads meet in the plug-in (scripts/test.sh --thread builds only those): for everything built.
if(TESSARY_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(TESSARY_SANITIZE_THREAD)
    if(TESSARY_SANITIZE)
        message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
