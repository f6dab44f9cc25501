#include <pthread.h>
#include <pthread/qos.h>

#include "utils/thread_priority.h"

namespace quorvel {

// Nice values are per process on macOS: the thread's QoS class is what the
// scheduler weighs there.
void lower_this_thread_priority() { ::pthread_set_qos_class_self_np(QOS_CLASS_UTILITY, 0); }

}  // namespace quorvel
