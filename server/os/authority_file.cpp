// The adapter to libXau: nothing else in the server includes its header.
#include "server/os/authority_file.h"

#include <X11/Xauth.h>
#include <string.h>

void ForEachAuthorityRecord(std::FILE* file, void (*visit)(const AuthorityRecord& record, void* closure),
                            void* closure)
{
    while (Xauth* read = XauReadAuth(file)) {
        const AuthorityRecord record = {read->family,      read->address,       read->address_length,
                                        read->number,      read->number_length, read->name,
                                        read->name_length, read->data,          read->data_length};
        visit(record, closure);
        // The data is a cookie: it does not stay behind in freed memory.
        if (read->data != nullptr)
            explicit_bzero(read->data, read->data_length);
        XauDisposeAuth(read);
    }
}
