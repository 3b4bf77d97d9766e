/* The socket transport behind server/os/transport.h: xtrans built for a server, over TCP
   only. Nothing else in the server includes xtrans or the system headers it brings. */

#define X11_t 1
/* These must be defined before transport.c is included, because they select the parts of it that
   are compiled. */
#define TRANS_SERVER 1
#define TCPCONN 1

/* xtrans closes its sockets through Winsock, as its own Windows build does, so that Winsock
   forgets what it knew of a socket before the system gives its number to something else. */
#include <unistd.h>
int TransportCloseSocket(int descriptor);
/* Defined after unistd.h, whose declaration of close it would rewrite, and undone after
   transport.c, so that only the calls in xtrans are redirected. */
#define close(descriptor) TransportCloseSocket(descriptor)
#include <X11/Xtrans/transport.c>
#undef close

#include <sys/select.h>
#include <sys/uio.h>

/* Never completed here: the pointers are XtransConnInfo under another name and are cast back
   before xtrans gets them. */
struct TransportConnection;

struct TransportPiece {
    const void* bytes;
    long long count;
};

int TransportMakeListeners(const char* port, int* partial, int* count, struct TransportConnection*** listeners)
{
    XtransConnInfo* made = NULL;
    *count = 0;
    *partial = 0;
    /* Success without a single listener counts as failure too, so a result of 0 means at least one
       entry in the array. */
    if (_X11TransMakeAllCOTSServerListeners(port, partial, count, &made) < 0 || *count == 0) {
        free(made);
        *count = 0;
        return -1;
    }
    *listeners = (struct TransportConnection**)made;
    return 0;
}

void TransportFreeListenerArray(struct TransportConnection** listeners)
{
    /* Frees the array alone; the listeners in it stay open until TransportClose is called on them. */
    free(listeners);
}

int TransportResetListener(struct TransportConnection* listener)
{
    switch (_X11TransResetListener((XtransConnInfo)listener)) {
    /* After a 1 the listener has a new descriptor, so a number obtained earlier from
       TransportSocket is stale. */
    case TRANS_RESET_NEW_FD:
        return 1;
    case TRANS_RESET_FAILURE:
        return 2;
    default:
        return 0;
    }
}

struct TransportConnection* TransportAccept(struct TransportConnection* listener)
{
    int status = 0;
    return (struct TransportConnection*)_X11TransAccept((XtransConnInfo)listener, &status);
}

int TransportSetNonBlocking(struct TransportConnection* connection)
{
    return _X11TransSetOption((XtransConnInfo)connection, TRANS_NONBLOCKING, 1);
}

int TransportSocket(struct TransportConnection* connection)
{
    return _X11TransGetConnectionNumber((XtransConnInfo)connection);
}

long long TransportRead(struct TransportConnection* connection, void* bytes, long long count)
{
    /* xtrans takes an int count; a larger request becomes a shorter read, which callers of a
       stream read must expect anyway. */
    if (count > 0x7FFFFFFF)
        count = 0x7FFFFFFF;
    return _X11TransRead((XtransConnInfo)connection, (char*)bytes, (int)count);
}

long long TransportGatherWrite(struct TransportConnection* connection, const struct TransportPiece* pieces, int count)
{
    /* At most eight non-empty pieces go out in one call. The result counts only bytes written, so
       the caller must go on from there. */
    struct iovec vector[8];
    int used = 0;
    for (int i = 0; i < count && used < 8; ++i) {
        /* Empty pieces use no slot: counts of 4, 0 and 12 fill two entries. */
        if (pieces[i].count <= 0)
            continue;
        vector[used].iov_base = (void*)pieces[i].bytes;
        vector[used].iov_len = (size_t)pieces[i].count;
        ++used;
    }
    if (used == 0)
        return 0;
    return _X11TransWritev((XtransConnInfo)connection, vector, used);
}

void TransportClose(struct TransportConnection* connection)
{
    _X11TransClose((XtransConnInfo)connection);
}

const void* TransportLocalAddress(struct TransportConnection* connection, int* length)
{
    XtransConnInfo info = (XtransConnInfo)connection;
    *length = info->addrlen;
    /* The address belongs to the connection and must not be used after TransportClose. */
    return info->addr;
}

const void* TransportPeerAddress(struct TransportConnection* connection, int* length)
{
    XtransConnInfo info = (XtransConnInfo)connection;
    *length = info->peeraddrlen;
    return info->peeraddr;
}

int TransportIsLocal(struct TransportConnection* connection)
{
    return _X11TransIsLocal((XtransConnInfo)connection);
}

int TransportWaitReadable(struct TransportConnection* connection, long microseconds)
{
    const int descriptor = _X11TransGetConnectionNumber((XtransConnInfo)connection);
    /* FD_SET with a number outside this range would write beyond the set. */
    if (descriptor < 0 || descriptor >= FD_SETSIZE)
        return 0;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(descriptor, &readable);
    /* 1500000 microseconds become 1 second and 500000 microseconds. */
    struct timeval bound = {microseconds / 1000000, microseconds % 1000000};
    /* A time-out and a select error both answer 0. */
    return select(descriptor + 1, &readable, NULL, NULL, &bound) > 0;
}

struct TransportConnection* TransportAdoptSocket(int descriptor)
{
    /* Zeroed memory leaves both addresses null with length 0, which is what the address functions
       then return. If the allocation fails, the descriptor is still the caller's to close. */
    XtransConnInfo info = (XtransConnInfo)calloc(1, sizeof(struct _XtransConnInfo));
    if (info == NULL)
        return NULL;
    info->fd = descriptor;
    info->transptr = &_X11TransSocketTCPFuncs;
    return (struct TransportConnection*)info;
}
