// The settings record the layer runs with, and the service variables it reads itself.
//
// The MPI layer clears `tavo_enviro` and fills it from the job options, then hands it to
// `tavo_connect`. The layer completes it: `tavo_env_init` puts
// in defaults and bounds the memory settings, the connection adds what only the transport can
// tell. After the connection the record is read without a lock; `tavo_env_get` and `tavo_env_set`
// take the TAVO lock.
#pragma once

#include <cstdint>

namespace [[gnu::visibility("hidden")]] tavo {

enum class WaitMode : std::int32_t { poll = 0, yield = 1, sleep = 2, nopoll = 3 };

enum class Statistics : std::int32_t { off = 0, count = 1, print = 2 };

// Values the MPI layer leaves where the job gave none.
inline constexpr std::int32_t unset = -1;
inline constexpr std::int32_t unset_ip = -2;  // buffer memory on an IP network

struct tavo_enviro_t {
  std::int32_t tasks = 0;
  std::int32_t task_id = 0;
  std::int32_t interrupt_mode = 0;
  std::uint64_t polling_seconds = 0;
  std::uint64_t polling_nanoseconds = 0;
  std::int32_t lowest_context = 0;
  std::int32_t context_limit = 0;
  std::int32_t eager_limit = unset;
  std::int32_t buffer_memory = unset;
  std::int32_t thread_stack_size = 0;
  WaitMode wait_mode = WaitMode::poll;
  Statistics statistics = Statistics::off;
  std::int32_t callback_threads = 0;
  std::int32_t retransmit_interval = 0;
  std::int32_t receive_fifo_size = 0;
  std::int32_t packet_size = 0;
  std::int32_t packets_in_flight = 0;
  std::int32_t network_kind = 0;  // 1 user-space network, 0 IP
  std::int32_t transport_handle = -1;
  std::int32_t instances = 0;
  std::int32_t striping = 0;
  std::int64_t max_buffer_memory = unset;
  std::int32_t envelope_memory = unset;
  std::int16_t copy_send_size = 0;
  std::uint8_t flags = 0;
  std::int32_t copy_buffer_size = 0;
  std::uint64_t next_free_handler = 0;
  std::int32_t packet_size_copy = 0;
};

inline constexpr std::uint8_t flag_light_weight = 1;  // bit 0: the light-weight transfer is usable

extern tavo_enviro_t tavo_enviro;        // the instance the MPI layer fills
extern tavo_enviro_t* tavo_environment;  // the record the layer was connected with

// Items of tavo_env_get and tavo_env_set.
enum class EnvItem : int {
  tasks = 0,
  task_id = 1,
  interrupt_mode = 2,
  polling_interval = 3,
  lowest_context = 5,
  context_limit = 6,
  eager_limit = 7,
  buffer_memory = 8,
  thread_stack_size = 11,
  wait_mode = 12,
  statistics = 13,
  callback_threads = 14,
  retransmit_interval = 15,
  receive_fifo_size = 16,
  packet_size = 17,
  packets_in_flight = 18,
  network_kind = 19,
  transport_handle = 20,
  instances = 21,
  striping = 22,
  max_buffer_memory = 23,
  envelope_memory = 25,
};

void tavo_env_init();
void get_mp_service_var();
int tavo_env_get(int item, void* out);
int tavo_env_set(int item, const void* in);

// Module words kept with the record.
extern int application_set_eager_limit;
extern int application_set_buffer_mem;
extern char* EagerLimit;
// Writes "MP_EAGER_LIMIT=limit" into the one text that EagerLimit names, for putenv: a text
// handed to putenv stays the environment's, so it is rewritten in place, never replaced.
void set_eager_limit_text(std::int32_t limit);

// A notice that a setting of the job was changed: "text value.", from task 0 of `e` alone, since
// every task reads the same settings.
void setting_notice(const tavo_enviro_t& e, const char* text, long long value);

// Pure rules, exposed for their tests.
std::int32_t default_eager_limit(std::int32_t tasks);
std::uint32_t parse_debug_vector(const char* text);
// The eager limit in force and the send tokens per peer, from the limit asked for, the task count
// and the maximum buffer memory; sets the tokens, their high-water mark and the exported text.
void size_tokens(tavo_enviro_t& e);

// What the connection reads of the service variables.
struct ServiceSettings {
  std::uint32_t poll_count;
  std::uint32_t count_limit;
  bool shared_lock;
};
ServiceSettings progress_settings();
// First character of a variable's value, lowered; 0 when unset or empty.
char first_char(const char* variable);

}  // namespace gnu::visibility("hidden")]]tavo
