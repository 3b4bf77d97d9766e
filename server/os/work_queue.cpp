/*
 * Holds two linked lists: work to be run later, and clients put to sleep with the function to run
 * for them. Signalling a sleeper only queues its function; the client stays on the sleep list
 * until WakeSleepingClient takes it off. RunWorkQueue calls the queued functions in order and
 * keeps those that return false for the next run.
 */
#include "server/client.h"
#include "server/os/memory.h"
#include "server/os/wait.h"
#include "server/os/client_io.h"

namespace {

WorkItem* workQueue = nullptr;
// Points at the link to fill next: the head itself while the queue is empty, otherwise the next
// field of the last item.
WorkItem** workQueueTail = &workQueue;
SleeperEntry* sleepQueue = nullptr;

}  // namespace

bool QueueWorkItem(WorkProc function, ClientRecord* client, void* closure)
{
    auto* item = static_cast<WorkItem*>(xalloc(sizeof(WorkItem)));
    if (item == nullptr)
        return false;
    *item = WorkItem{nullptr, function, client, closure};
    *workQueueTail = item;
    workQueueTail = &item->next;
    return true;
}

bool WorkQueueEmpty()
{
    return workQueue == nullptr;
}

void RunWorkQueue()
{
    WorkItem** link = &workQueue;
    while (*link != nullptr) {
        WorkItem* item = *link;
        // The item stays linked while its function runs, so work queued from inside lands behind
        // it and is reached in this same pass.
        if (item->function(item->client, item->closure)) {
            *link = item->next;
            xfree(item);
        } else {
            link = &item->next;
        }
    }
    // Items a function queued meanwhile were appended behind the last one looked at.
    workQueueTail = &workQueue;
    // The old tail may lie in an item freed above, so it is found again from the head.
    while (*workQueueTail != nullptr)
        workQueueTail = &(*workQueueTail)->next;
}

bool PutClientToSleep(ClientRecord* client, WorkProc function, void* closure)
{
    auto* entry = static_cast<SleeperEntry*>(xalloc(sizeof(SleeperEntry)));
    if (entry == nullptr)
        return false;
    *entry = SleeperEntry{sleepQueue, client, function, closure};
    sleepQueue = entry;
    StopReadingClient(client);
    return true;
}

// False means either that the client has no sleep entry or that the work item could not be
// allocated.
bool SignalSleepingClient(ClientRecord* client)
{
    for (SleeperEntry* entry = sleepQueue; entry != nullptr; entry = entry->next) {
        if (entry->client == client)
            return QueueWorkItem(entry->function, entry->client, entry->closure);
    }
    return false;
}

void WakeSleepingClient(ClientRecord* client)
{
    for (SleeperEntry** link = &sleepQueue; *link != nullptr; link = &(*link)->next) {
        if ((*link)->client != client)
            continue;
        // Unlinked before the client is closed or resumed, so neither call finds the old entry in
        // the list.
        SleeperEntry* entry = *link;
        *link = entry->next;
        xfree(entry);
        if (client->gone)
            CloseClient(client);
        else
            ResumeReadingClient(client);
        return;
    }
}

bool IsClientSleeping(ClientRecord* client)
{
    for (SleeperEntry* entry = sleepQueue; entry != nullptr; entry = entry->next) {
        if (entry->client == client)
            return true;
    }
    return false;
}
